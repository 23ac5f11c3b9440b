/*
 * Tests JsonDocument::parse as a strict parser, and the json_* and JsonFields readers that turn
 * its tree into typed values. A parse returns a Result: on success the tree is reached through
 * root(), whose values carry a kind, the number text as written, decoded string text and members
 * in source order; on failure the error text starts with a description that the cases match by
 * prefix only. The typed readers each take one value, and JsonFields walks an object by name until
 * finish() checks what is left over.
 */
#include "common/json_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/json_fields.h"

namespace vantorine {
namespace {

// Each text holds exactly one value, with any mix of space, tab, CR and LF around it and between
// tokens; a nested object may reuse a name that its parent also holds.
TEST(JsonDocument, AcceptsOneValueWithBlanksAround) {
  const char* accepted[] = {
      R"({"type":"frame"})",
      " \t\r\n{ \"x\" : [ 1 , -0 , 0.5e-3 , 1E+2 , true , false , null , \"\" ] } \n",
      R"([])",
      R"("\u00e9\ud83d\ude00\/\b")",
      "-0",
      "null",
      R"({"a":{"a":1}})",  // the same name in different objects
  };
  for (const char* text : accepted) {
    EXPECT_TRUE(JsonDocument::parse(text).ok()) << text;
  }
}

// The cases cover empty input, a second value, trailing commas, duplicate names (also one spelled
// with an escape), malformed numbers and literals, bad strings, surrogates and UTF-8, non-JSON
// quotes and comments, and 200 levels of nesting.
TEST(JsonDocument, RefusesEverythingOutsideStrictJson) {
  struct Case {
    std::string text;
    const char* error;  // start of the description
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value"},
      {R"({"type":"frame"}{"type":"frame"})", "trailing characters at line 1 column 16"},
      {R"({"a":1,})", "trailing comma"},
      {R"([1,])", "trailing comma"},
      {R"({"a":1,"a":1})", "duplicate field `a` at line 1 column 7"},
      {R"({"a":1,"\u0061":2})", "duplicate field `a`"},
      {R"({a:1})", "key must be a string"},
      {R"({"a" 1})", "expected `:`"},
      {R"({"a":1 "b":2})", "expected `,` or `}`"},
      {R"([1 2])", "expected `,` or `]`"},
      {"01", "invalid number"},
      {"1.", "invalid number"},
      {".5", "expected value"},
      {"1e", "invalid number"},
      {"+1", "expected value"},
      {"-", "EOF while parsing a value"},
      {"NaN", "expected value"},
      {"tru", "expected value"},
      {"\"a", "EOF while parsing a string"},
      {"\"a\tb\"", "control character"},
      {"\"\\x\"", "invalid escape"},
      {"\"\\u12G4\"", "invalid escape"},
      {"\"\\ud83d\"", "lone leading surrogate"},
      {"\"\\ude00\"", "lone trailing surrogate"},
      {"\"\xFF\"", "invalid UTF-8"},
      {"\"\xE6\x96\"", "invalid UTF-8"},
      {"{\"a\":1}\n\n  x", "trailing characters at line 3 column 2"},
      {"'a'", "expected value"},
      {"// c\n1", "expected value"},
      {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    Result<JsonDocument> document = JsonDocument::parse(c.text);
    ASSERT_FALSE(document.ok()) << c.text;
    // rfind(prefix, 0) returns 0 only when the error text begins with the prefix, so detail after
    // it may vary.
    EXPECT_EQ(document.error_text().rfind(c.error, 0), 0u)
        << c.text << " -> " << document.error_text();
  }
}

// Escapes in names and values are resolved to UTF-8 bytes, a surrogate pair giving one four-byte
// sequence, and numbers keep their source text.
TEST(JsonDocument, DecodesStringsAndSurvivesMoves) {
  Result<JsonDocument> parsed =
      JsonDocument::parse(R"({"k\"ey":"a\u4e2d\ud83d\ude00\n","n":-12.5e1})");
  ASSERT_TRUE(parsed.ok());
  JsonDocument document = std::move(parsed).value();
  // The root is read from the second move's target, so members and string text must still be valid
  // after both moves.
  JsonDocument moved = std::move(document);
  const JsonValue& root = moved.root();
  ASSERT_EQ(root.members.size(), 2u);
  EXPECT_EQ(root.members[0].name, "k\"ey");
  EXPECT_EQ(root.members[0].value.text, "a\xE4\xB8\xAD\xF0\x9F\x98\x80\n");
  EXPECT_EQ(root.members[1].value.kind, JsonKind::Number);
  // The text stays as written, exponent included; it is not turned into -125.
  EXPECT_EQ(root.members[1].value.text, "-12.5e1");
}

// Names "0", "1", "2" and so on fill about 2 MiB and a second "0" closes the object, so the
// duplicate is found only if every earlier name is still remembered.
TEST(JsonDocument, ChecksAHostileTwoMebibyteObjectForDuplicates) {
  // Some 200,000 members: a quadratic duplicate check would take minutes here (and run into
  // the test's time-out) where the linear one takes well under a second.
  std::string text = "{";
  // Stops 16 bytes short of 2 MiB, leaving room for the closing member and brace.
  for (int i = 0; text.size() < 2 * 1024 * 1024 - 16; ++i) {
    text += "\"" + std::to_string(i) + "\":0,";
  }
  text += "\"0\":1}";
  Result<JsonDocument> document = JsonDocument::parse(text);
  ASSERT_FALSE(document.ok());
  EXPECT_EQ(document.error_text().rfind("duplicate field `0`", 0), 0u);
}

// The x and y inside each nested object repeat across 500 objects and must not count as
// duplicates, while a second k250 at the outer level must.
TEST(JsonDocument, FindsDuplicatesInLargeObjects) {
  std::string text = "{";
  for (int i = 0; i < 500; ++i) text += "\"k" + std::to_string(i) + "\":{\"x\":1,\"y\":2},";
  std::string unique = text + "\"last\":0}";
  std::string duplicate = text + "\"k250\":0}";
  EXPECT_TRUE(JsonDocument::parse(unique).ok());
  Result<JsonDocument> refused = JsonDocument::parse(duplicate);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_text().rfind("duplicate field `k250`", 0), 0u);
}

// Parses text a case expects to be valid, recording a test failure with the text if it is not.
JsonDocument parse_ok(const std::string& text) {
  Result<JsonDocument> document = JsonDocument::parse(text);
  EXPECT_TRUE(document.ok()) << text;
  return std::move(document).value();
}

// Integer readers accept only number text without '.', 'e' or 'E' that fits the target width; "-0"
// reads as zero. Out of range is an "invalid value" error, a fraction or exponent an "invalid
// type" error.
TEST(JsonFields, IntegersStayInsideTheirWidthWithoutFractionOrExponent) {
  struct Case {
    const char* text;
    int bits;  // 8, 16, 32, 64 unsigned; -64 signed
    bool accepted;
  };
  const Case cases[] = {
      {"0", 8, true},
      {"255", 8, true},
      {"256", 8, false},
      {"-1", 8, false},
      {"-0", 8, true},
      {"1.0", 8, false},
      {"1e0", 8, false},
      {"1E0", 8, false},
      {"0.5", 8, false},
      {"65535", 16, true},
      {"65536", 16, false},
      {"4294967295", 32, true},
      {"4294967296", 32, false},
      {"18446744073709551615", 64, true},
      {"18446744073709551616", 64, false},
      {"99999999999999999999999", 64, false},
      {"-9223372036854775808", -64, true},
      {"9223372036854775807", -64, true},
      {"9223372036854775808", -64, false},
      {"-9223372036854775809", -64, false},
      {"2.0", -64, false},
      {"\"1\"", 32, false},
      {"true", 32, false},
      {"null", 32, false},
  };
  for (const Case& c : cases) {
    JsonDocument document = parse_ok(c.text);
    bool ok = false;
    switch (c.bits) {
      case 8:
        ok = json_u8(document.root()).ok();
        break;
      case 16:
        ok = json_u16(document.root()).ok();
        break;
      case 32:
        ok = json_u32(document.root()).ok();
        break;
      case 64:
        ok = json_u64(document.root()).ok();
        break;
      default:
        ok = json_i64(document.root()).ok();
        break;
    }
    EXPECT_EQ(ok, c.accepted) << c.text << " as " << c.bits;
  }
  // Accepted values come back exact, even at the top of the u32 range.
  EXPECT_EQ(*json_u32(parse_ok("4294967295").root()), 4294967295u);
  EXPECT_EQ(*json_i64(parse_ok("-42").root()), -42);
  EXPECT_EQ(json_u8(parse_ok("256").root()).error_text(),
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(json_u8(parse_ok("1.0").root()).error_text(),
            "invalid type: number `1.0`, expected u8");
}

// Any number finite as a double is accepted: overflow is refused, while underflow rounds to zero
// or to a subnormal such as 5e-324.
TEST(JsonFields, FloatsTakeAnyFiniteNumber) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"1", 1.0},
      {"0.5", 0.5},
      {"-2.5e2", -250.0},
      {"1e308", 1e308},
      {"1e309", {}},
      {"-1e400", {}},
      {"1e-400", 0.0},
      {"0.5e-400", 0.0},
      {"\"0.5\"", {}},
      {"null", {}},
      {"true", {}},
      // Too large although the text starts with "0.".
      {"0.5e400", {}},
      {"-0.5e400", {}},
      {"5e-324", 5e-324},
      {"2.5e-310", 2.5e-310},
  };
  // The magnitude decides, whatever the sign of the exponent.
  const std::string many_zeros(400, '0');
  // "1" and 400 zeros is about 1e400; e-50 leaves 1e350, still too large, while e-500 gives
  // 1e-100, so digits and exponent are weighed together.
  EXPECT_FALSE(json_f64(parse_ok("1" + many_zeros + "e-50").root()).ok());
  EXPECT_EQ(json_f64(parse_ok("1" + many_zeros + "e-500").root()).value(), 1e-100);
  // "0.", 400 zeros and "1" is 1e-401; e800 makes 1e399 and is refused, e50 makes 1e-351 and
  // rounds to 0.
  EXPECT_FALSE(json_f64(parse_ok("0." + many_zeros + "1e800").root()).ok());
  EXPECT_EQ(json_f64(parse_ok("0." + many_zeros + "1e50").root()).value(), 0.0);
  for (const Case& c : cases) {
    Result<double> value = json_f64(parse_ok(c.text).root());
    ASSERT_EQ(value.ok(), c.value.has_value()) << c.text;
    if (value.ok()) {
      EXPECT_EQ(*value, *c.value) << c.text;
    }
  }
}

// Reads a record by fixed names whatever their order in the text: required() fails on a missing
// name, optional() passed through json_optional gives an empty optional for null, and finish()
// refuses any name never asked for.
TEST(JsonFields, ReadsARecordByExactNames) {
  // The shape of a control message: one required boolean, two optional u32 (null = none).
  struct Control {
    bool enabled = false;
    std::optional<std::uint32_t> request_id;
    std::optional<std::uint32_t> generation;
  };
  const auto read = [](const std::string& text) -> Result<Control> {
    Result<JsonDocument> document = JsonDocument::parse(text);
    // Each failing step returns its error unchanged, so the first problem found is the one
    // reported.
    if (!document) return document.error();
    Result<JsonFields> fields = JsonFields::of(document->root());
    if (!fields) return fields.error();
    Control control;
    Result<const JsonValue*> enabled = fields->required("enabled");
    if (!enabled) return enabled.error();
    Result<bool> flag = json_bool(**enabled);
    if (!flag) return flag.error();
    control.enabled = *flag;
    auto request = json_optional(fields->optional("requestId"), json_u32);
    if (!request) return request.error();
    control.request_id = *request;
    auto generation = json_optional(fields->optional("generation"), json_u32);
    if (!generation) return generation.error();
    control.generation = *generation;
    // finish() comes after every known name has been taken, so only truly unknown names are
    // refused.
    if (Status done = fields->finish(); !done) return done.error();
    return control;
  };

  // Members arrive in a different order than they are read, and requestId is null, which reads as
  // no value.
  Result<Control> full = read(R"({"generation":7,"enabled":true,"requestId":null})");
  ASSERT_TRUE(full.ok()) << full.error_text();
  EXPECT_TRUE(full->enabled);
  EXPECT_FALSE(full->request_id.has_value());
  EXPECT_EQ(full->generation, 7u);

  struct Refusal {
    const char* text;
    const char* error;
  };
  // The duplicate is refused by JsonDocument::parse already, and the last two by JsonFields::of,
  // which wants an object.
  const Refusal refusals[] = {
      {R"({"requestId":1})", "missing field `enabled`"},
      {R"({"enabled":true,"extra":0})", "unknown field `extra`"},
      {R"({"enabled":1})", "invalid type: number `1`, expected a boolean"},
      {R"({"enabled":true,"requestId":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"enabled":true,"requestId":1.0})", "invalid type: number `1.0`, expected u32"},
      {R"({"enabled":true,"enabled":true})", "duplicate field `enabled`"},
      {R"(["enabled"])", "invalid type: a sequence, expected a map"},
      {R"("x")", "invalid type: a string, expected a map"},
  };
  for (const Refusal& r : refusals) {
    Result<Control> result = read(r.text);
    ASSERT_FALSE(result.ok()) << r.text;
    EXPECT_EQ(result.error_text().rfind(r.error, 0), 0u) << r.text << " -> " << result.error_text();
  }
}

// An object of 65 members is refused by JsonFields::of before any name is asked for.
TEST(JsonFields, RefusesObjectsWiderThanAnyRecord) {
  std::string text = "{";
  for (int i = 0; i < 65; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  text += "}";
  JsonDocument document = parse_ok(text);
  EXPECT_FALSE(JsonFields::of(document.root()).ok());
}

}  // namespace
}  // namespace vantorine
