/*
 * Appends single JSON values to the end of a caller's string, which is never cleared, so records
 * are built by calling these in sequence.
 */
#include "hevc_engine/json_text.h"

#include <charconv>
#include <cmath>

namespace vantorine::hevc {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0x0F]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void append_json_uint(std::string& out, std::uint64_t value) {
  // 24 characters hold the 20 digits of the largest uint64.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[40];
  // Without a format argument to_chars gives the shortest text that round-trips.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  out += text;
  // to_chars writes 100.0 as "100", so ".0" is added; "1.5" and "1e+16" already show they are
  // floats.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_json_bool(std::string& out, bool value) {
  out += value ? "true" : "false";
}

}  // namespace vantorine::hevc
