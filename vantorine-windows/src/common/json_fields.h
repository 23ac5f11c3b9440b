#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json_reader.h"
#include "common/result.h"

namespace vantorine {

// Typed, strict reads of single JSON values, for the records the host reads from outside:
// - booleans are true or false only; texts are JSON strings only;
// - an integer of a given width is a number written without fraction and exponent ("1.0" and
//   "1e0" are refused) whose value lies inside the width; "-0" counts as 0;
// - a 64-bit float is any JSON number whose value is finite as a double (integers included);
// - `json_optional` maps null (and an absent member) to none.
// Each failure carries a short English description; most callers replace it with their own
// fixed text.

Result<bool> json_bool(const JsonValue& value);
Result<std::string_view> json_string(const JsonValue& value);
Result<double> json_f64(const JsonValue& value);
Result<std::uint64_t> json_unsigned(const JsonValue& value, std::uint64_t max,
                                    std::string_view type_name);
Result<std::int64_t> json_i64(const JsonValue& value);

inline Result<std::uint8_t> json_u8(const JsonValue& value) {
  Result<std::uint64_t> n = json_unsigned(value, UINT8_MAX, "u8");
  if (!n) return n.error();
  return static_cast<std::uint8_t>(*n);
}
inline Result<std::uint16_t> json_u16(const JsonValue& value) {
  Result<std::uint64_t> n = json_unsigned(value, UINT16_MAX, "u16");
  if (!n) return n.error();
  return static_cast<std::uint16_t>(*n);
}
inline Result<std::uint32_t> json_u32(const JsonValue& value) {
  Result<std::uint64_t> n = json_unsigned(value, UINT32_MAX, "u32");
  if (!n) return n.error();
  return static_cast<std::uint32_t>(*n);
}
inline Result<std::uint64_t> json_u64(const JsonValue& value) {
  return json_unsigned(value, UINT64_MAX, "u64");
}

// The members of one JSON object, read by exact name. Every member must be taken by name
// exactly once; `finish` refuses the object when a member was left over (an unknown key).
// Duplicate names never reach here: the document reader refuses them.
//
//   JsonFields fields = ...;                     // from JsonFields::of(value)
//   auto password = fields.required("password");  // missing -> "missing field `password`"
//   auto epoch = fields.optional("mediaEpoch");   // nullptr when absent
//   if (Status done = fields.finish(); !done) ...  // "unknown field `x`"
class JsonFields {
 public:
  // Fails with "invalid type: ..., expected {expected}" when the value is not an object.
  static Result<JsonFields> of(const JsonValue& value, std::string_view expected = "a map");

  const JsonValue* optional(std::string_view name);
  Result<const JsonValue*> required(std::string_view name);
  Status finish() const;

  std::size_t size() const { return object_->members.size(); }

 private:
  explicit JsonFields(const JsonValue& object) : object_(&object) {}

  const JsonValue* object_;
  // Bit i: member i has been taken. Objects with more members than this can hold are refused
  // by `of`: no record the host reads has that many keys.
  std::uint64_t taken_ = 0;
};

// "invalid type: {what the value is}, expected {expected}".
Error json_type_error(const JsonValue& value, std::string_view expected);

// Reads an optional value with `read` (one of the functions above): an absent member (nullptr)
// or null gives none.
//   Result<std::optional<std::uint32_t>> id = json_optional(fields.optional("requestId"),
//   json_u32);

namespace json_detail {
template <typename T>
struct ResultValue;
template <typename T>
struct ResultValue<Result<T>> {
  using type = T;
};
}  // namespace json_detail

template <typename Read>
Result<std::optional<typename json_detail::ResultValue<
    decltype(std::declval<Read>()(std::declval<const JsonValue&>()))>::type>>
json_optional(const JsonValue* value, Read read) {
  using T = typename json_detail::ResultValue<decltype(read(*value))>::type;
  if (value == nullptr || value->is_null()) return std::optional<T>();
  auto inner = read(*value);
  if (!inner) return inner.error();
  return std::optional<T>(std::move(*inner));
}

}  // namespace vantorine
