/*
 * Tests JsonWriter, which appends compact JSON to a string the caller owns, and the free
 * append_json_* helpers that write single values in the same form. The writer is driven by chained
 * calls that open and close objects and arrays, with key() before each member's value; an object's
 * members come out sorted by name bytes, and complete() reports that every container was closed.
 * Misuse such as a value without a key or a mismatched close ends the process.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace vantorine {
namespace {

// Members come out sorted by name bytes, each carrying its value, nested containers included; "Z"
// sorts first because upper-case letters have lower byte values than lower-case ones.
TEST(JsonWriter, WritesCompactObjectsWithKeysInByteOrder) {
  std::string out;
  JsonWriter w(out);
  // Written out of order on purpose, with a nested object and array that must move intact.
  w.begin_object();
  w.key("sessionId").string("s,\"}");
  w.key("busy").boolean(false);
  w.key("ok").boolean(true);
  w.key("Z")
      .begin_object()
      .key("b")
      .integer(-1)
      .key("a")
      .begin_array()
      .integer(1)
      .null()
      .end_array()
      .end_object();
  w.key("build").string("v");
  w.key("hostInstance").unsigned_integer(18446744073709551615u);
  w.end_object();
  EXPECT_TRUE(w.complete());
  EXPECT_EQ(
      out,
      R"({"Z":{"a":[1,null],"b":-1},"build":"v","busy":false,"hostInstance":18446744073709551615,)"
      R"("ok":true,"sessionId":"s,\"}"})");
}

// raw() inserts its text unchanged, so the nested object keeps y before x, and the output follows
// "prefix:" without clearing the string.
TEST(JsonWriter, AppendsToTheCallersStringAndKeepsOrderedObjectsAsWritten) {
  std::string out = "prefix:";
  JsonWriter w(out);
  w.begin_object()
      .key("a")
      .integer(1)
      .key("b")
      .raw(R"({"y":1,"x":[2]})")
      .key("c")
      .begin_array()
      .end_array()
      .end_object();
  EXPECT_EQ(out, R"(prefix:{"a":1,"b":{"y":1,"x":[2]},"c":[]})");
}

TEST(JsonWriter, SortsByNameBytesNotEscapes) {
  std::string out;
  JsonWriter w(out);
  // Name bytes: "\x01" < "\"" < "a" < "\xC3\xA9" (é); their escaped forms order differently.
  w.begin_object();
  w.key("\xC3\xA9").integer(4);
  w.key("a").integer(3);
  w.key("\"").integer(2);
  w.key("\x01").integer(1);
  w.end_object();
  EXPECT_EQ(out, "{\"\\u0001\":1,\"\\\"\":2,\"a\":3,\"\xC3\xA9\":4}");
}

// Finite values print the shortest text that reads back exactly, whole numbers with ".0" up to
// 1e15 and in exponent form from 1e16; small values stay plain at 0.00001234 but switch at 2.5e-6.
// NaN and both infinities become null.
TEST(JsonWriter, WritesNumbersInTheHouseForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {12.0, "12.0"},
      {3.25, "3.25"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-2.5, "-2.5"},
      {1.5, "1.5"},
      {100.0, "100.0"},
      {16.666666666666668, "16.666666666666668"},
      {123456789012.0, "123456789012.0"},
      {100000.0, "100000.0"},
      {1e15, "1000000000000000.0"},
      {123456789012.5, "123456789012.5"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {-1.5e300, "-1.5e300"},
      {1234567890123456789.0, "1.2345678901234568e18"},
      {0.0001, "0.0001"},
      {-0.00001234, "-0.00001234"},
      {1e-7, "1e-7"},
      {2.5e-6, "2.5e-6"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    std::string out;
    JsonWriter(out).number(c.value);
    EXPECT_EQ(out, c.text) << c.text;
    // The bare form that records written field by field use is the same text.
    std::string bare;
    append_json_number(bare, c.value);
    EXPECT_EQ(bare, c.text) << c.text;
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.value) << out;
    }
  }
  std::string out;
  JsonWriter w(out);
  // integer() prints the int64 minimum, whose magnitude no positive int64 can hold.
  w.begin_array().integer(std::numeric_limits<std::int64_t>::min()).unsigned_integer(0).end_array();
  EXPECT_EQ(out, "[-9223372036854775808,0]");
}

TEST(JsonWriter, AppendsBareUnsignedIntegers) {
  std::string out = "{\"a\":";
  append_json_unsigned(out, 0);
  out += ",\"b\":";
  append_json_unsigned(out, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out, R"({"a":0,"b":18446744073709551615)");
}

TEST(JsonWriter, EscapesLikeSerdeAndRepairsBrokenUtf8) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\""},
      {"访问密码不正确", "\"访问密码不正确\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"a\xFFz", "\"a\xEF\xBF\xBDz\""},                              // stray byte
      {"\xC3", "\"\xEF\xBF\xBD\""},                                  // truncated sequence
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong '/'
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // UTF-16 surrogate
      {std::string("a\"b\\c\n\x01\x1f/é", 11), "\"a\\\"b\\\\c\\n\\u0001\\u001f/é\""},
  };
  for (const Case& c : cases) {
    std::string out;
    JsonWriter(out).string(c.text);
    EXPECT_EQ(out, c.json);
    std::string bare;
    append_json_string(bare, c.text);
    EXPECT_EQ(bare, c.json);
  }
}

// The empty pattern accepts any message, so only the process ending is checked: a value inside an
// object without key(), and an array closed as an object.
TEST(JsonWriterDeathTest, MisuseIsAProgrammingError) {
  EXPECT_DEATH(
      {
        std::string out;
        JsonWriter w(out);
        w.begin_object().integer(1);
      },
      "");
  EXPECT_DEATH(
      {
        std::string out;
        JsonWriter w(out);
        w.begin_array().end_object();
      },
      "");
}

}  // namespace
}  // namespace vantorine
