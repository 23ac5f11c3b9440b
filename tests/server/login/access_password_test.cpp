/*
 * Tests the access password rule, the random token and password generators, including their
 * behaviour when the random source fails, and the salted digest. ScriptedRandom with fail_after(0)
 * stands in for a random source that fails on first use.
 */
#include "server/login/access_password.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/doubles/scripted_random.h"
#include "platform/random_source.h"
#include "server/login/password_digest.h"

namespace vantorine {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int index = 0; index < times; ++index) out += piece;
  return out;
}

// The minimum counts characters and the maximum counts bytes. Five "密" is only 15 bytes but 5
// characters, so it is refused. 85 × 3 + 1 = 256 bytes passes, while 86 × 3 = 258 bytes fails. An
// embedded NUL or an empty password gets the same rule text.
TEST(AccessPassword, RuleCountsCharactersForTheMinimumAndBytesForTheMaximum) {
  const std::string chinese = "密";  // 3 bytes, one character
  const std::string rule = "访问密码至少 6 个字符，最多 256 字节，且不能含空字符";
  const std::string not_utf8 = "访问密码必须是有效的 UTF-8 文本";
  struct Case {
    std::string password;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"abcdef", ""},
      {"abcde", rule},
      {repeat(chinese, 6), ""},    // 6 characters, 18 bytes
      {repeat(chinese, 5), rule},  // 15 bytes, but 5 characters
      {repeat("a", 256), ""},
      {repeat("a", 257), rule},
      {repeat(chinese, 85) + "a", ""},  // 256 bytes
      {repeat(chinese, 86), rule},      // 258 bytes
      {std::string("abc\0defgh", 9), rule},
      {"", rule},
      // Bytes no browser could send as text: every login would be refused.
      {"pw\xff\xfe"
       "end",
       not_utf8},
      {"abcdef\xe5\xaf", not_utf8},           // a character cut short
      {"abcdef\xc0\xaf", not_utf8},           // an overlong form
      {"abcdef\xed\xa0\x80", not_utf8},       // a UTF-16 surrogate
      {"\xff", not_utf8},                     // too short as well: the encoding is named first
      {repeat("a", 300) + "\xff", not_utf8},  // and too long
  };
  for (const Case& c : cases) {
    Status verdict = validate_access_password(c.password);
    // A verdict must be ok exactly when the case expects no refusal text.
    EXPECT_EQ(verdict.ok(), c.refusal.empty()) << c.password.size() << " bytes";
    if (!verdict.ok()) {
      EXPECT_EQ(verdict.error_text(), c.refusal) << c.password.size() << " bytes";
    }
  }
}

// True when every character is a lowercase hex digit; the empty string also passes.
bool lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// 50 tokens must all differ, so the set ends with 50 entries; tokens are 64 characters and
// generated passwords 24.
TEST(RandomTokens, HaveTheirLengthAlphabetAndDiffer) {
  std::set<std::string> seen;
  for (int round = 0; round < 50; ++round) {
    auto token = random_hex_token(platform::system_random());
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(token->size(), 64u);
    EXPECT_TRUE(lower_hex(*token)) << *token;
    seen.insert(*token);
    std::string password = random_password_hex(platform::system_random());
    EXPECT_EQ(password.size(), 24u);
    EXPECT_TRUE(lower_hex(password)) << password;
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(RandomTokens, AFailingRandomSourceGivesTheUserText) {
  platform::ScriptedRandom random;
  random.fail_after(0);
  // random_hex_token reports the failure as a Status carrying the user-facing text.
  auto token = random_hex_token(random);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error_text(), "系统随机数不可用");
}

TEST(RandomTokensDeathTest, GeneratedPasswordEndsTheProcessWithoutRandomSource) {
  platform::ScriptedRandom random;
  random.fail_after(0);
  // random_password_hex has no error return, so with a failing source the process ends, and its
  // stderr must match that text.
  EXPECT_DEATH(random_password_hex(random), "系统随机数不可用");
}

TEST(PasswordDigest, IsSha256OfSaltTextThenPassword) {
  // sha256("abc") split as salt "a", password "bc".
  auto digest = salted_password_digest("a", "bc");
  static const std::uint8_t expected[] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea,
                                          0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
                                          0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c,
                                          0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  // Compares each byte of the digest, in order, with the 32-byte table.
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), std::begin(expected)));
}

}  // namespace
}  // namespace vantorine
