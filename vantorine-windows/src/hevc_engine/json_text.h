#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Small writers for the compact JSON that the video path emits itself (the packet header and the
// reset line). Both are records with fixed members, so they are written directly in their fixed
// order rather than through a generic map. To be replaced by the host's shared JSON writer once
// that exists; the number and string forms here are the host-wide ones.
namespace vantorine::hevc {

// A JSON string with the escapes JSON requires (quote, backslash, control characters).
void append_json_string(std::string& out, std::string_view text);

void append_json_uint(std::string& out, std::uint64_t value);

// The shortest decimal text that reads back to the same double, always with a fraction or an
// exponent so that a reader sees a float ("0.0", "1.5", "100.0", "1e+16"); NaN and the
// infinities are written as null.
void append_json_double(std::string& out, double value);

void append_json_bool(std::string& out, bool value);

}  // namespace vantorine::hevc
