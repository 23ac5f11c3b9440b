/*
 * Checks password hashing: salted_password_digest is SHA-256 over the salt text followed by the
 * password. verify_password recomputes that digest and compares it with the stored one.
 * digests_equal_constant_time must report a difference at any single byte position.
 */
#include "server/login/auth_password.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorine {
namespace {

std::string hex(const PasswordDigest& digest) {
  // Two lowercase hex digits per byte, high nibble first, matching how the reference digests are
  // written.
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (auto byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

TEST(PasswordCheck, DigestIsSha256OfSaltTextThenPassword) {
  // sha256("abc") and sha256("") from FIPS 180-2; the salt text is hashed as it is written.
  EXPECT_EQ(hex(salted_password_digest("a", "bc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // An empty salt and an empty password hash no bytes at all.
  EXPECT_EQ(hex(salted_password_digest("", "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(PasswordCheck, AcceptsOnlyTheExactPassword) {
  const std::string salt(64, 'a');
  const PasswordDigest stored = salted_password_digest(salt, "correct horse");
  EXPECT_TRUE(verify_password(salt, stored, "correct horse"));
  for (const char* wrong : {"correct hors", "correct horse ", "Correct horse", ""}) {
    EXPECT_FALSE(verify_password(salt, stored, wrong)) << wrong;
  }
  // The right password under another salt gives another digest, so it is refused.
  EXPECT_FALSE(verify_password(std::string(64, 'b'), stored, "correct horse"));
}

TEST(PasswordCheck, ComparisonLooksAtEveryByte) {
  PasswordDigest a{};
  for (std::size_t i = 0; i < a.size(); ++i) {
    PasswordDigest b = a;
    // One byte changed at each position in turn, so a comparison that stopped short of any index
    // would be caught.
    b[i] = 0x80;
    EXPECT_FALSE(digests_equal_constant_time(a, b)) << i;
  }
  EXPECT_TRUE(digests_equal_constant_time(a, a));
}

}  // namespace
}  // namespace vantorine
