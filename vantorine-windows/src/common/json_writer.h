#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorine {

// Compact JSON for everything the host sends. It appends to a string the caller owns (and may
// reuse between messages), so writing a message costs no allocation beyond that string's growth.
//
// The house form, which browsers and tests compare byte for byte:
// - no white space anywhere;
// - object members in ascending byte order of their names, whatever order the caller wrote them
//   in: members written in order cost nothing extra, members written out of order are sorted
//   when the object closes;
// - floating-point numbers as the shortest text that reads back to the same value, with ".0"
//   after an integral value (1.0, 0.0, -0.0, 100000.0), in exponent form only beyond 16
//   integer digits or below 0.00001 (1e16, 2.5e-6), and null for NaN and the infinities;
// - strings escaped like serde_json does ('"', '\\' and control characters only); a byte
//   sequence that is not UTF-8 is replaced by U+FFFD so the text is always valid UTF-8 (a
//   browser closes a WebSocket that carries invalid UTF-8 in a text frame).
//
// Misuse (a value where a key is due, unbalanced ends, nesting deeper than kMaxDepth) is a
// programming error and aborts the process; it cannot come from peer input.
class JsonWriter {
 public:
  static constexpr std::size_t kMaxDepth = 32;

  explicit JsonWriter(std::string& out) : out_(out) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();

  // The name of the next member of the innermost object.
  JsonWriter& key(std::string_view name);

  JsonWriter& null();
  JsonWriter& boolean(bool value);
  JsonWriter& integer(std::int64_t value);
  JsonWriter& unsigned_integer(std::uint64_t value);
  JsonWriter& number(double value);
  JsonWriter& string(std::string_view text);
  // A value that is already compact JSON text (for example a record written by another
  // writer); copied as it is.
  JsonWriter& raw(std::string_view json);

  // True when every container opened has been closed.
  bool complete() const { return depth_ == 0; }

 private:
  struct Frame {
    bool object = false;
    bool expect_value = false;       // a key has been written and its value is due
    bool in_order = true;            // member names so far ascend
    std::size_t count = 0;           // members or elements written
    std::size_t body_begin = 0;      // offset of the first member
    std::size_t last_key_begin = 0;  // escaped name of the previous member, inside out_
    std::size_t last_key_size = 0;
  };

  void before_value();
  void sort_members(const Frame& frame);

  std::string& out_;
  std::array<Frame, kMaxDepth> frames_{};
  std::size_t depth_ = 0;
};

// Appends `text` as a JSON string literal (with quotes), escaped as described above.
void append_json_string(std::string& out, std::string_view text);

// Appends the house form of a floating-point number (see JsonWriter).
void append_json_number(std::string& out, double value);

// Appends an unsigned integer in decimal, for records written member by member in a fixed order
// without a JsonWriter.
void append_json_unsigned(std::string& out, std::uint64_t value);

}  // namespace vantorine
