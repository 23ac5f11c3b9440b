/*
 * Writes compact JSON into a string the caller owns. JsonWriter keeps a fixed stack of frames, one
 * per open container: before_value and key check the order of calls and place the commas, and key
 * also tracks whether member names still ascend. Only when they do not does end_object split the
 * object's written body back into members and stably sort them by unescaped name. The free
 * functions escape strings and lay out numbers for the value methods, and any misuse aborts.
 */
#include "common/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/text_helpers.h"
#include "common/utf8.h"

namespace vantorine {
namespace {

[[noreturn]] void misuse() {
  // A writer used out of order is a bug in the host, never a consequence of input.
  std::abort();
}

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
        name += static_cast<char>(hex_digit_value(escaped[i + 3]) * 16 +
                                  hex_digit_value(escaped[i + 4]));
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
          // Skips the escaped byte, so an escaped quote does not end the string.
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

// Safe ASCII runs are copied whole, DEL (0x7F) included. A sequence utf8_sequence_length accepts
// passes as it is; otherwise that one byte becomes U+FFFD and the scan moves on by one byte.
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
        append_hex_lower(out, std::span<const std::uint8_t>(&c, 1));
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
  // The shortest digits come from to_chars in scientific form ("d.ddde+XX"); the layout is
  // chosen here, because to_chars' own choice writes 100000.0 as "1e+05" and 0.0001 as
  // "1e-04". Plain notation while the decimal exponent allows it (up to 16 integer digits, or
  // fewer than five zeros after the point), else "d.ddde<exp>" without "+" or leading zeros.
  char buffer[32];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)error;  // 32 bytes hold every shortest double
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  // A shortest double has at most 17 significant digits.
  char digits[20];
  std::size_t length = 0;
  for (const char c : mantissa) {
    if (c != '.') digits[length++] = c;
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // from_chars accepts a leading '-' but not '+'.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // The value is 0.d1d2d3... * 10^point.
  const int point = exponent + 1;
  const int count = static_cast<int>(length);
  // 100000.0 comes as "1e+05": digits "1", point 6, so "1", five zeros, ".0". 12.5 comes as
  // "1.25e+01": point 2 splits "125" into "12.5". 0.0001 ("1e-04") has point -3 and becomes
  // "0.0001"; 2.5e-6 has point -5 and falls to the last branch as "2.5e-6". 0.0 comes as "0e+00"
  // and gives "0.0".
  if (count <= point && point <= 16) {
    out.append(digits, length);
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    out.append(digits, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits + point, length - static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, length);
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits + 1, length - 1);
    }
    out += 'e';
    char exponent_buffer[8];
    const auto written =
        std::to_chars(exponent_buffer, exponent_buffer + sizeof exponent_buffer, point - 1);
    out.append(exponent_buffer, written.ptr);
  }
}

void append_json_unsigned(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Inside an object the preceding key already wrote the comma and counted the member, so the value
// only clears expect_value; inside an array each element but the first gets a comma.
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
  // body_begin is the offset just past the brace, where sort_members starts rewriting.
  frames_[depth_++] = Frame{.object = true, .body_begin = out_.size()};
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  if (depth_ == 0 || !frames_[depth_ - 1].object || frames_[depth_ - 1].expect_value) misuse();
  const Frame frame = frames_[--depth_];
  // Runs before the brace is appended, since it rewrites everything from body_begin to the end of
  // out_; nested objects were already sorted when they closed.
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
  // Offsets, not pointers, because out_ may reallocate as it grows. key_begin skips the opening
  // quote and key_size drops both quotes.
  const std::size_t quote = out_.size();
  append_json_string(out_, name);
  const std::size_t key_begin = quote + 1;
  const std::size_t key_size = out_.size() - key_begin - 1;
  if (frame.count > 0 && frame.in_order) {
    const std::string_view previous(out_.data() + frame.last_key_begin, frame.last_key_size);
    const std::string_view current(out_.data() + key_begin, key_size);
    // Once false it stays false for the object; an equal name also clears it, and the stable sort
    // then keeps both members in written order.
    frame.in_order = name_less(previous, current);
  }
  frame.last_key_begin = key_begin;
  frame.last_key_size = key_size;
  out_ += ':';
  ++frame.count;
  frame.expect_value = true;
  return *this;
}

// For a body "b":1,"a":{"c":2} the result is "a":{"c":2},"b":1.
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
  // 24 bytes hold the 20 characters of the most negative int64.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
  return *this;
}

JsonWriter& JsonWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  append_json_unsigned(out_, value);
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
  // Appended unchecked, keeping whatever form and member order the text has.
  out_ += json;
  return *this;
}

}  // namespace vantorine
