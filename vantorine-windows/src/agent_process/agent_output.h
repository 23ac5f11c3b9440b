#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent_process/agent_process.h"

namespace vantorine::platform {
class ChildOutput;
}

namespace corvane {

// The agent's two output streams: status lines on standard output, error messages on standard
// error. The line rules and the tables are pure functions; the reader bodies at the end run on
// the two reader threads.

// The prefix of a status line, trailing blank included; a JSON object follows on the same line.
inline constexpr std::string_view kStatusPrefix = "CORVANE_STATUS ";

// The longest line kept, in bytes. The agent is a program outside this system: a stream without
// line breaks must not grow this program's memory without end. A longer line is skipped whole.
inline constexpr std::size_t kMaxAgentLineBytes = 64 * 1024;

// What one status line says, already checked and cut to the limits.
struct AgentStatusLine {
  bool online = false;                 // only the JSON boolean true counts
  std::optional<std::string> device;   // only while online, and only 1 to 8 ASCII digits
  std::optional<std::string> message;  // absent: leave the message as it is
  std::optional<std::string> error;    // absent: cleared when online, else left as it is
};

// The status line's content, or absent for a line without the exact prefix or whose rest is
// not valid JSON.
std::optional<AgentStatusLine> read_status_line(std::string_view line);

// Applies the member rules in their order: online, device, message, error.
void apply_status_line(AgentStatus& status, const AgentStatusLine& line);

// The advice for an error-stream line (the first matching class wins), or absent.
std::optional<std::string_view> classify_agent_error_line(std::string_view line);

// The first `limit` characters (code points) of a UTF-8 text.
std::string first_characters(std::string_view text, std::size_t limit);

// The bytes as UTF-8, each byte that does not belong to a well-formed sequence replaced by
// U+FFFD, so that a line in another encoding is still read (and its ASCII parts still match).
std::string decode_lossy_utf8(std::string_view bytes);

// Cuts a byte stream into lines: a line ends at a line feed, a carriage return right before it
// is dropped, the bytes are decoded lossily, and an unterminated last line counts at the end of
// the stream. Lines longer than kMaxAgentLineBytes are skipped. NOT THREAD-SAFE.
class AgentLineSplitter {
 public:
  explicit AgentLineSplitter(std::function<void(std::string_view)> on_line)
      : on_line_(std::move(on_line)) {}
  void feed(std::string_view bytes);
  void finish();

 private:
  void emit();

  std::function<void(std::string_view)> on_line_;
  std::string pending_;
  bool skipping_ = false;
};

// The standard-output reader: applies status lines until the stream ends or fails, then marks
// the agent offline, without device, and with "隧道 agent 已退出" unless an error is known.
void read_agent_status(SharedAgentStatus& status, vantorine::platform::ChildOutput& pipe);

// The standard-error reader: each line that matches an error class replaces the error.
void classify_agent_stderr(SharedAgentStatus& status, vantorine::platform::ChildOutput& pipe);

}  // namespace corvane
