#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantorine {

// The strict reader of JSON that comes from outside the host (browser messages, the login body,
// video packet headers). `JsonDocument::parse` checks the syntax and the text rules, and builds
// a small tree; json_fields.h then reads records from it with exact, typed member rules.
//
// Rules of the syntax layer (RFC 8259 and no extension):
// - exactly one value, with only blank, tab, line feed and carriage return around it;
// - strings are well-formed UTF-8 without raw control characters; escapes are decoded, and a
//   \u escape must not leave a lone UTF-16 surrogate;
// - no object holds the same member name twice (compared after decoding);
// - numbers keep their source text, so that integer readers can refuse "1.0" and "1e0";
// - containers nest at most kMaxDepth deep.
// Failures carry a short English description with the line and column, for callers that
// show the reader's own text (the login body); most callers replace it with a fixed text.

enum class JsonKind { Null, Boolean, Number, String, Array, Object };

struct JsonMember;

struct JsonValue {
  JsonKind kind = JsonKind::Null;
  bool boolean = false;
  // String: the decoded text. Number: the number as written in the source.
  std::string_view text;
  std::vector<JsonMember> members;  // Object, in source order
  std::vector<JsonValue> elements;  // Array

  bool is_null() const { return kind == JsonKind::Null; }
};

struct JsonMember {
  std::string_view name;
  JsonValue value;
};

// A parsed text. The views inside the tree point into the document's own copy of the text and
// of every decoded string, which stay put when the document moves. Both copies are overwritten
// with zeros when the document is destroyed, so a document may carry a password.
class JsonDocument {
 public:
  static constexpr std::size_t kMaxDepth = 128;

  // `duplicate_name`, when given, is set to whether a failure was a repeated member name (the
  // one failure of well-formed JSON, which some callers report apart from syntax errors).
  static Result<JsonDocument> parse(std::string_view text, bool* duplicate_name = nullptr);

  JsonDocument(JsonDocument&&) noexcept = default;
  JsonDocument& operator=(JsonDocument&&) noexcept;
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;
  ~JsonDocument();

  const JsonValue& root() const { return root_; }

 private:
  JsonDocument() = default;
  void wipe();

  // Source text followed by room for the decoded strings (never longer than their source).
  std::unique_ptr<char[]> storage_;
  std::size_t storage_size_ = 0;
  JsonValue root_;

  friend class JsonParser;
};

// A short description of a value's kind for error texts ("string \"x\"", "integer `5`").
std::string describe_json_value(const JsonValue& value);

}  // namespace vantorine
