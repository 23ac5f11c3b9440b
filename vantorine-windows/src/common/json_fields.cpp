#include "common/json_fields.h"

#include <charconv>
#include <cmath>

namespace vantorine {

Error json_type_error(const JsonValue& value, std::string_view expected) {
  return make_error("invalid type: " + describe_json_value(value) + ", expected " +
                    std::string(expected));
}

Result<bool> json_bool(const JsonValue& value) {
  if (value.kind != JsonKind::Boolean) return json_type_error(value, "a boolean");
  return value.boolean;
}

Result<std::string_view> json_string(const JsonValue& value) {
  if (value.kind != JsonKind::String) return json_type_error(value, "a string");
  return value.text;
}

Result<double> json_f64(const JsonValue& value) {
  if (value.kind != JsonKind::Number) return json_type_error(value, "f64");
  double number = 0;
  const char* begin = value.text.data();
  const char* end = begin + value.text.size();
  const auto [stop, error] = std::from_chars(begin, end, number);
  if (error == std::errc::result_out_of_range) {
    // Beyond the double range: a failure. Below its smallest step: zero, as every JSON reader
    // rounds it.
    const std::size_t e = value.text.find_first_of("eE");
    const std::string_view mantissa = value.text.substr(value.text.front() == '-' ? 1 : 0);
    const bool underflow =
        (e != std::string_view::npos && value.text[e + 1] == '-') || mantissa.starts_with("0.");
    if (!underflow) return make_error("number out of range");
    return value.text.front() == '-' ? -0.0 : 0.0;
  }
  if (error != std::errc() || stop != end || !std::isfinite(number)) {
    return make_error("number out of range");
  }
  return number;
}

Result<std::uint64_t> json_unsigned(const JsonValue& value, std::uint64_t max,
                                    std::string_view type_name) {
  if (value.kind != JsonKind::Number) return json_type_error(value, type_name);
  std::string_view digits = value.text;
  if (digits.find_first_of(".eE") != std::string_view::npos) {
    return json_type_error(value, type_name);
  }
  const bool negative = digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  std::uint64_t number = 0;
  const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || stop != digits.data() + digits.size() || number > max ||
      (negative && number != 0)) {
    return make_error("invalid value: integer `" + std::string(value.text) + "`, expected " +
                      std::string(type_name));
  }
  return number;
}

Result<std::int64_t> json_i64(const JsonValue& value) {
  if (value.kind != JsonKind::Number || value.text.find_first_of(".eE") != std::string_view::npos) {
    return json_type_error(value, "i64");
  }
  std::int64_t number = 0;
  const char* end = value.text.data() + value.text.size();
  const auto [stop, error] = std::from_chars(value.text.data(), end, number);
  if (error != std::errc() || stop != end) {
    return make_error("invalid value: integer `" + std::string(value.text) + "`, expected i64");
  }
  return number;
}

Result<JsonFields> JsonFields::of(const JsonValue& value, std::string_view expected) {
  if (value.kind != JsonKind::Object) return json_type_error(value, expected);
  if (value.members.size() > 64) {
    return make_error("unknown field `" + std::string(value.members[64].name) + "`");
  }
  return JsonFields(value);
}

const JsonValue* JsonFields::optional(std::string_view name) {
  const auto& members = object_->members;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].name == name) {
      taken_ |= std::uint64_t{1} << i;
      return &members[i].value;
    }
  }
  return nullptr;
}

Result<const JsonValue*> JsonFields::required(std::string_view name) {
  const JsonValue* value = optional(name);
  if (value == nullptr) return make_error("missing field `" + std::string(name) + "`");
  return value;
}

Status JsonFields::finish() const {
  const auto& members = object_->members;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if ((taken_ & (std::uint64_t{1} << i)) == 0) {
      return make_error("unknown field `" + std::string(members[i].name) + "`");
    }
  }
  return {};
}

}  // namespace vantorine
