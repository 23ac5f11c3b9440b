/*
 * Tests how a login request body is read. is_json_content_type accepts application/json,
 * case-insensitive and with parameters, and a +json subtype such as vnd.api+json. The refusal
 * helpers give fixed statuses and texts. read_login_password returns the password as a
 * SecretString or a PlainRefusal. JSON syntax errors give 400 and shape errors (unknown, missing
 * or duplicate field, wrong type) give 422, each text starting with a fixed prefix. No refusal
 * text may echo the password.
 */
#include "server/login/login_body.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorine {
namespace {

TEST(LoginBody, ContentTypeMustBeJson) {
  struct Case {
    std::optional<std::string> value;
    bool accepted;
  };
  // Parameters after a semicolon are allowed, even an empty one, but a space inside the type, a
  // longer subtype or trailing non-ASCII bytes refuse.
  const Case cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON", true},
      {"application/vnd.api+json", true},
      {"application/json;", true},
      {std::nullopt, false},
      {"", false},
      {"text/json", false},
      {"application/jsonx", false},
      {"application/x-www-form-urlencoded", false},
      {"application/ json", false},
      {"json", false},
      {"application/json\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    // Turns the case's owned text into the optional view the function takes, keeping none as none.
    const std::optional<std::string_view> view =
        c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
    EXPECT_EQ(is_json_content_type(view), c.accepted) << c.value.value_or("(none)");
  }
  EXPECT_EQ(json_content_type_refusal().status, 415u);
  EXPECT_EQ(json_content_type_refusal().text,
            "Expected request with `Content-Type: application/json`");
  EXPECT_EQ(body_too_large_refusal().status, 413u);
  EXPECT_EQ(body_too_large_refusal().text,
            "Failed to buffer the request body: length limit exceeded");
  // The read-failure text is the fixed prefix followed by the reason it is given.
  EXPECT_EQ(body_read_refusal("connection reset").text,
            "Failed to buffer the request body: connection reset");
}

TEST(LoginBody, ReadsExactlyOnePasswordString) {
  struct Case {
    std::string body;
    unsigned status;   // 0: accepted
    std::string text;  // password, or the start of the refusal text
  };
  const std::string kParse = "Failed to parse the request body as JSON: ";
  const std::string kType = "Failed to deserialize the JSON body into the target type: ";
  const Case cases[] = {
      {R"({"password":"abcdef"})", 0, "abcdef"},
      {" {\"password\" : \"\\u8bbf\\\"x\"}\n", 0, "\xE8\xAE\xBF\"x"},
      {"", 400, kParse + "EOF while parsing a value"},
      {R"({"password":"abcdef"} x)", 400, kParse + "trailing characters"},
      {R"({"password":"abc)", 400, kParse + "EOF while parsing a string"},
      {"{\"password\":\"\xFF\"}", 400, kParse + "invalid UTF-8"},
      {R"({"password":"abcdef","remember":true})", 422, kType + "unknown field `remember`"},
      {R"({"password":123456})", 422, kType + "invalid type: number `123456`, expected a string"},
      {R"({"password":null})", 422, kType + "invalid type: null, expected a string"},
      {R"({})", 422, kType + "missing field `password`"},
      {R"({"password":"a","password":"a"})", 422, kType + "duplicate field `password`"},
      {R"(["abcdef"])", 422, kType + "invalid type: a sequence, expected struct Login"},
      {R"("abcdef")", 422, kType + "invalid type: a string, expected struct Login"},
  };
  for (const Case& c : cases) {
    auto result = read_login_password(c.body);
    if (c.status == 0) {
      ASSERT_TRUE(std::holds_alternative<SecretString>(result)) << c.body;
      EXPECT_EQ(std::get<SecretString>(result).view(), c.text);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<PlainRefusal>(result)) << c.body;
    const PlainRefusal& refusal = std::get<PlainRefusal>(result);
    EXPECT_EQ(refusal.status, c.status) << c.body;
    // rfind at position 0 tests only the start, so the detail after each prefix may vary.
    EXPECT_EQ(refusal.text.rfind(c.text, 0), 0u) << c.body << " -> " << refusal.text;
  }
}

TEST(LoginBody, RefusalsNeverRepeatThePassword) {
  const std::string secret = "Zq7-secret-Zq7";
  // Every body carries the secret yet is refused, covering an unknown field, end of input, a
  // trailing comma and a duplicate field.
  for (const std::string& body : {
           R"({"password":")" + secret + R"(","x":1})",
           R"({"password":")" + secret + R"(")",
           R"({"password":")" + secret + R"(",})",
           R"({"password":")" + secret + R"(","password":")" + secret + R"("})",
       }) {
    auto result = read_login_password(body);
    ASSERT_TRUE(std::holds_alternative<PlainRefusal>(result)) << body;
    // Searches for a word inside the password, so a refusal quoting even part of it fails.
    EXPECT_EQ(std::get<PlainRefusal>(result).text.find("secret"), std::string::npos)
        << std::get<PlainRefusal>(result).text;
  }
}

}  // namespace
}  // namespace vantorine
