/*
 * Reads JSON scalars into typed results from their number or string text, and checks object
 * members by name. Numbers are parsed with from_chars; when a float is out of range, its decimal
 * magnitude decides between an error and a signed zero. JsonFields marks each taken member in a
 * 64-bit mask, so objects over 64 members are refused, and finish names the first member no call
 * took.
 */
#include "common/json_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vantorine {

namespace {

// Whether a JSON number text (syntax already checked, not zero) has a magnitude below 1: the
// position of its first significant digit relative to the decimal point, plus the exponent, is
// at most 0. The exponent is read with saturation, so any length of digits is fine.
bool json_number_below_one(std::string_view text) {
  if (text.front() == '-') text.remove_prefix(1);
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  const std::size_t dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
  // 0.d1d2... times ten to `magnitude`.
  long long magnitude = 0;
  // E.g. "12.3e-1": whole "12" gives 2 and exponent -1 gives 1, so 1.23 is not below one;
  // "0.005e2": fraction "005" gives -2 and exponent 2 gives 0, so 0.5 is.
  const std::size_t first_whole = whole.find_first_not_of('0');
  if (first_whole != std::string_view::npos) {
    magnitude = static_cast<long long>(whole.size() - first_whole);
  } else {
    const std::size_t first_fraction = fraction.find_first_not_of('0');
    if (first_fraction == std::string_view::npos) return true;  // zero
    magnitude = -static_cast<long long>(first_fraction);
  }
  if (e != std::string_view::npos) {
    std::string_view exponent = text.substr(e + 1);
    const bool negative = exponent.front() == '-';
    if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
    constexpr long long kSaturated = 1'000'000'000'000LL;
    long long value = 0;
    // Saturating at 10^12 keeps any length of exponent digits from overflowing while staying far
    // beyond any double's range.
    for (const char c : exponent) value = std::min(kSaturated, value * 10 + (c - '0'));
    magnitude += negative ? -value : value;
  }
  return magnitude <= 0;
}

}  // namespace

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
  // from_chars reports both overflow and underflow with this code.
  if (error == std::errc::result_out_of_range) {
    // Beyond the double range: a failure. Below its smallest step: zero, as every JSON reader
    // rounds it. Which of the two it is follows from the decimal magnitude, not from the look
    // of the text: 0.5e400 is too large, and 1 followed by 400 zeros and e-50 as well.
    if (!json_number_below_one(value.text)) return make_error("number out of range");
    // The sign is kept: "-1e-400" gives -0.0.
    return value.text.front() == '-' ? -0.0 : 0.0;
  }
  // Trailing unparsed text and non-finite results are refused as well.
  if (error != std::errc() || stop != end || !std::isfinite(number)) {
    return make_error("number out of range");
  }
  return number;
}

Result<std::uint64_t> json_unsigned(const JsonValue& value, std::uint64_t max,
                                    std::string_view type_name) {
  if (value.kind != JsonKind::Number) return json_type_error(value, type_name);
  std::string_view digits = value.text;
  // A fraction or exponent is a type error, not a value error, even for "1.0".
  if (digits.find_first_of(".eE") != std::string_view::npos) {
    return json_type_error(value, type_name);
  }
  // from_chars for an unsigned type takes no sign, so it is stripped here: "-0" reads as 0 and
  // "-5" is refused. E.g. json_u8 with "256" fails with "invalid value: integer `256`, expected
  // u8"; digits beyond 64 bits fail through from_chars.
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
  // Signed from_chars takes the minus sign itself; "9223372036854775808" is out of range and
  // refused.
  const auto [stop, error] = std::from_chars(value.text.data(), end, number);
  if (error != std::errc() || stop != end) {
    return make_error("invalid value: integer `" + std::string(value.text) + "`, expected i64");
  }
  return number;
}

Result<JsonFields> JsonFields::of(const JsonValue& value, std::string_view expected) {
  if (value.kind != JsonKind::Object) return json_type_error(value, expected);
  // The mask has one bit per member, so the 65th member (index 64) is reported as unknown.
  if (value.members.size() > 64) {
    return make_error("unknown field `" + std::string(value.members[64].name) + "`");
  }
  return JsonFields(value);
}

const JsonValue* JsonFields::optional(std::string_view name) {
  const auto& members = object_->members;
  // Only the first member of that name is found; taking it again sets the same bit.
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
  // Members are checked in object order, so the first leftover one is named.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if ((taken_ & (std::uint64_t{1} << i)) == 0) {
      return make_error("unknown field `" + std::string(members[i].name) + "`");
    }
  }
  return {};
}

}  // namespace vantorine
