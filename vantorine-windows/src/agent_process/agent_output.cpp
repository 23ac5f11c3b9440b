/*
 * Turns the agent's two output streams into changes of the shared status. Each reader pulls bytes
 * through read_lines into an AgentLineSplitter, which yields whole, lossily decoded lines.
 * Standard-output lines that carry the status prefix are parsed as JSON and merged into the
 * status. Standard-error lines are matched against a marker table for advice. Every change goes
 * through SharedAgentStatus::change under its lock, and once standard output ends the agent is
 * marked offline.
 */
#include "agent_process/agent_output.h"

#include <array>

#include "common/json_reader.h"
#include "common/utf8.h"
#include "platform/child_process.h"

namespace corvane {
namespace {

using vantorine::JsonDocument;
using vantorine::JsonKind;
using vantorine::JsonValue;

// A linear scan where the first member with the name wins, so a repeated key later in the object
// is ignored; a root that is not an object yields null.
const JsonValue* member(const JsonValue& object, std::string_view name) {
  if (object.kind != JsonKind::Object) return nullptr;
  for (const auto& entry : object.members)
    if (entry.name == name) return &entry.value;
  return nullptr;
}

std::optional<std::string> text_member(const JsonValue& object, std::string_view name) {
  const JsonValue* value = member(object, name);
  if (value == nullptr || value->kind != JsonKind::String) return std::nullopt;
  // A value that is missing or not a string gives absent, which apply_status_line reads as "keep
  // the previous text"; a string is cut to 240 code points.
  return first_characters(value->text, kAgentTextLimit);
}

bool is_device_code(std::string_view text) {
  // "12345678" passes, while "123456789" (nine bytes), "12a4" and "" fail; a byte of 0x80 or above
  // is negative as a char here, so it falls below '0' and is rejected.
  if (text.empty() || text.size() > 8) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

struct ErrorClass {
  std::array<std::string_view, 2> markers;
  std::string_view advice;
};

// Order matters: the first class with either marker in the line wins, so a line holding both
// "EACCES" and "Cannot find module" gets the missing-module advice.
constexpr std::array<ErrorClass, 3> kErrorClasses = {{
    {{"MODULE_NOT_FOUND", "Cannot find module"},
     "隧道组件不完整：请重新安装完整 Windows 安装包（缺少 agent 依赖）"},
    {{"ERR_DLOPEN_FAILED", "not a valid Win32"},
     "隧道原生模块无法加载：请使用 Windows x64 完整安装包并检查系统运行库"},
    {{"EACCES", "EPERM"}, "隧道组件或设备身份目录不可访问，请检查当前用户权限和安全软件"},
}};

// Reads the stream through an 8,192-byte buffer until its end or a read error.
void read_lines(vantorine::platform::ChildOutput& pipe,
                const std::function<void(std::string_view)>& on_line) {
  AgentLineSplitter splitter(on_line);
  char buffer[8192];
  for (;;) {
    auto got = pipe.read(buffer, sizeof buffer);
    // End of stream (zero bytes) and a read failure both stop the loop; finish() then still
    // delivers an unterminated last line.
    if (!got || *got == 0) break;
    splitter.feed(std::string_view(buffer, *got));
  }
  splitter.finish();
}

}  // namespace

std::optional<AgentStatusLine> read_status_line(std::string_view line) {
  // substr(0, n) on a shorter line just yields a shorter view, which compares unequal, so short
  // lines are rejected without throwing.
  if (line.substr(0, kStatusPrefix.size()) != kStatusPrefix) return std::nullopt;
  auto document = JsonDocument::parse(line.substr(kStatusPrefix.size()));
  if (!document) return std::nullopt;
  const JsonValue& root = document->root();
  AgentStatusLine status;
  const JsonValue* online = member(root, "online");
  // Only a JSON true counts: "online": 1 or "online": "true" leaves the agent offline.
  status.online = online != nullptr && online->kind == JsonKind::Boolean && online->boolean;
  if (status.online) {
    const JsonValue* device = member(root, "device");
    // The device is read only while online, so an offline line can never carry a code.
    if (device != nullptr && device->kind == JsonKind::String && is_device_code(device->text))
      status.device = std::string(device->text);
  }
  status.message = text_member(root, "message");
  status.error = text_member(root, "error");
  return status;
}

void apply_status_line(AgentStatus& status, const AgentStatusLine& line) {
  status.online = line.online;
  status.device = line.online ? line.device : std::nullopt;
  if (line.message) status.message = *line.message;
  // An error in the line replaces the old one. With none, an online line clears it, and an offline
  // line keeps it, for example advice set from standard error.
  if (line.error)
    status.error = *line.error;
  else if (line.online)
    status.error.reset();
}

std::optional<std::string_view> classify_agent_error_line(std::string_view line) {
  for (const auto& error_class : kErrorClasses) {
    for (std::string_view marker : error_class.markers)
      if (line.find(marker) != std::string_view::npos) return error_class.advice;
  }
  return std::nullopt;
}

std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  // Counts code points. A byte that starts no valid sequence counts as one character and is kept
  // unchanged. Example: limit 2 on "aéb" (61 C3 A9 62) gives end 3, that is "aé".
  for (std::size_t count = 0; count < limit && end < text.size(); ++count) {
    std::size_t length = vantorine::utf8_sequence_length(text.substr(end));
    end += length == 0 ? 1 : length;
  }
  return std::string(text.substr(0, end));
}

std::string decode_lossy_utf8(std::string_view bytes) {
  if (vantorine::is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  // The 16 spare bytes cover a few replacements, each of which grows one byte into three.
  text.reserve(bytes.size() + 16);
  while (!bytes.empty()) {
    std::size_t length = vantorine::utf8_sequence_length(bytes);
    if (length == 0) {
      // One U+FFFD for each bad byte, so a broken two-byte sequence becomes two replacement
      // characters.
      text.append("\xEF\xBF\xBD");
      bytes.remove_prefix(1);
    } else {
      text.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return text;
}

void AgentLineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\n');
    std::string_view piece = bytes.substr(0, end);
    if (!skipping_) {
      // The check counts bytes already pending plus this piece, including a trailing CR. A line of
      // exactly 65,536 bytes is kept; one of 65,537 is dropped. The rest of it is discarded up to
      // the next line feed, even across feed() calls.
      if (pending_.size() + piece.size() > kMaxAgentLineBytes) {
        skipping_ = true;
        pending_.clear();
      } else {
        pending_.append(piece);
      }
    }
    // No line feed yet: the piece stays pending and is completed by the next feed().
    if (end == std::string_view::npos) return;
    if (!skipping_) emit();
    // Reset after every line feed, so a skipped line never affects the next one; an empty line
    // between two line feeds is still emitted.
    skipping_ = false;
    pending_.clear();
    bytes.remove_prefix(end + 1);
  }
}

void AgentLineSplitter::finish() {
  // Only a non-empty unterminated tail is emitted, so a stream ending in a line feed gives no
  // extra empty line.
  if (!skipping_ && !pending_.empty()) emit();
  skipping_ = false;
  pending_.clear();
}

void AgentLineSplitter::emit() {
  std::string_view line = pending_;
  // At most one CR is dropped, so "abc\r\r" is emitted as "abc\r" (decoded).
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  on_line_(decode_lossy_utf8(line));
}

void read_agent_status(SharedAgentStatus& status, vantorine::platform::ChildOutput& pipe) {
  read_lines(pipe, [&](std::string_view line) {
    if (auto update = read_status_line(line))
      status.change([&](AgentStatus& current) { apply_status_line(current, *update); });
  });
  // This runs however the stream ended. It keeps any error already recorded, so the agent's own
  // error or standard-error advice is shown instead of the generic exit text.
  status.change([](AgentStatus& current) {
    current.online = false;
    current.device.reset();
    if (!current.error) current.error = std::string(kAgentExitedError);
  });
}

void classify_agent_stderr(SharedAgentStatus& status, vantorine::platform::ChildOutput& pipe) {
  read_lines(pipe, [&](std::string_view line) {
    // Each matching line overwrites the error, including one the agent reported, so the last match
    // wins.
    if (auto advice = classify_agent_error_line(line))
      status.change([&](AgentStatus& current) { current.error = std::string(*advice); });
  });
}

}  // namespace corvane
