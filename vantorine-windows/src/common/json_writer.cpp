#include "common/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/utf8.h"

namespace vantorine {
namespace {

[[noreturn]] void misuse() {
  // A writer used out of order is a bug in the host, never a consequence of input.
  std::abort();
}

constexpr char kHex[] = "0123456789abcdef";

// The name behind an escaped member name as this writer produced it.
std::string unescape_name(std::string_view escaped) {
  std::string name;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\') {
      name += escaped[i];
      continue;
    }
    const char code = escaped[++i];
    switch (code) {
      case 'b':
        name += '\b';
        break;
      case 'f':
        name += '\f';
        break;
      case 'n':
        name += '\n';
        break;
      case 'r':
        name += '\r';
        break;
      case 't':
        name += '\t';
        break;
      case 'u': {  // only \u00XX is produced here
        const auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        name += static_cast<char>(hex(escaped[i + 3]) * 16 + hex(escaped[i + 4]));
        i += 4;
        break;
      }
      default:
        name += code;
        break;  // '"' and '\\'
    }
  }
  return name;
}

// Byte order of the names behind two escaped names.
bool name_less(std::string_view a, std::string_view b) {
  if (a.find('\\') == std::string_view::npos && b.find('\\') == std::string_view::npos) {
    return a < b;
  }
  return unescape_name(a) < unescape_name(b);
}

// One member of an object body: its whole text and its escaped name.
struct MemberText {
  std::string_view text;
  std::string_view name;
};

// Splits a body this writer produced ("name":value,"name":value) into its members.
std::vector<MemberText> split_members(std::string_view body) {
  std::vector<MemberText> members;
  std::size_t begin = 0;
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i <= body.size(); ++i) {
    if (i < body.size()) {
      const char c = body[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
        }
        continue;
      }
      if (c == '"') {
        in_string = true;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      if (c != ',' || depth != 0) continue;
    }
    const std::string_view text = body.substr(begin, i - begin);
    // The name is the first string literal: find its closing quote.
    std::size_t end = 1;
    while (text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    members.push_back({text, text.substr(1, end - 1)});
    begin = i + 1;
  }
  return members;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the longest run that needs no escape in one step.
    std::size_t run = i;
    while (run < text.size()) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text.substr(i));
      if (length == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD for one ill-formed byte
        ++i;
      } else {
        out.append(text.data() + i, length);
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
    ++i;
  }
  out += '"';
}

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)error;  // 32 bytes hold every shortest double
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void JsonWriter::before_value() {
  if (depth_ == 0) return;
  Frame& frame = frames_[depth_ - 1];
  if (frame.object) {
    if (!frame.expect_value) misuse();
    frame.expect_value = false;
  } else {
    if (frame.count > 0) out_ += ',';
    ++frame.count;
  }
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  if (depth_ == kMaxDepth) misuse();
  out_ += '{';
  frames_[depth_++] = Frame{.object = true, .body_begin = out_.size()};
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  if (depth_ == 0 || !frames_[depth_ - 1].object || frames_[depth_ - 1].expect_value) misuse();
  const Frame frame = frames_[--depth_];
  if (!frame.in_order) sort_members(frame);
  out_ += '}';
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  if (depth_ == kMaxDepth) misuse();
  out_ += '[';
  frames_[depth_++] = Frame{.object = false, .body_begin = out_.size()};
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  if (depth_ == 0 || frames_[depth_ - 1].object) misuse();
  --depth_;
  out_ += ']';
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  if (depth_ == 0) misuse();
  Frame& frame = frames_[depth_ - 1];
  if (!frame.object || frame.expect_value) misuse();
  if (frame.count > 0) out_ += ',';
  const std::size_t quote = out_.size();
  append_json_string(out_, name);
  const std::size_t key_begin = quote + 1;
  const std::size_t key_size = out_.size() - key_begin - 1;
  if (frame.count > 0 && frame.in_order) {
    const std::string_view previous(out_.data() + frame.last_key_begin, frame.last_key_size);
    const std::string_view current(out_.data() + key_begin, key_size);
    frame.in_order = name_less(previous, current);
  }
  frame.last_key_begin = key_begin;
  frame.last_key_size = key_size;
  out_ += ':';
  ++frame.count;
  frame.expect_value = true;
  return *this;
}

void JsonWriter::sort_members(const Frame& frame) {
  const std::string_view body(out_.data() + frame.body_begin, out_.size() - frame.body_begin);
  std::vector<MemberText> members = split_members(body);
  std::stable_sort(members.begin(), members.end(), [](const MemberText& a, const MemberText& b) {
    return name_less(a.name, b.name);
  });
  std::string sorted;
  sorted.reserve(body.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) sorted += ',';
    sorted += members[i].text;
  }
  out_.replace(frame.body_begin, std::string::npos, sorted);
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
  before_value();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
  return *this;
}

JsonWriter& JsonWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
  return *this;
}

JsonWriter& JsonWriter::number(double value) {
  before_value();
  append_json_number(out_, value);
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

}  // namespace vantorine
