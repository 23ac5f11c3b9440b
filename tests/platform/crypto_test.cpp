/*
 * Checks the platform hashing, encoding and comparison helpers. SHA-256 and SHA-1 are checked
 * against fixed digests, from empty input up to a million bytes. A SHA-256 built from parts or
 * from an incremental hash must match the one-shot digest. Base64 output is checked, including one
 * value formed from a SHA-1 digest. The constant-time comparison is checked, along with
 * secure_zero. Each hash call returns an optional, and an empty optional means failure.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/secure_zero.h"
#include "common/text_helpers.h"

namespace vantorine::platform {
namespace {

// Formats a digest as lowercase hex, two characters per byte. A 32-byte SHA-256 therefore gives 64
// characters.
template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& bytes) {
  std::string text;
  append_hex_lower(text, bytes);
  return text;
}

// Views the string's bytes without copying, so the span must not outlive the text.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Published test vectors (FIPS 180-2 examples, RFC 4648 section 10, RFC 6455 section 1.3).
TEST(Crypto, DigestsMatchPublishedVectors) {
  struct Case {
    std::string input;
    std::string sha256;
    std::string sha1;
  };
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& row : cases) {
    // Only the first 20 characters label a row, which keeps the million-byte input out of failure
    // messages.
    SCOPED_TRACE(row.input.substr(0, 20));
    // sha256_of takes a list of parts, while sha1_of takes a single string.
    const auto sha256 = sha256_of({row.input});
    ASSERT_TRUE(sha256);
    EXPECT_EQ(hex(*sha256), row.sha256);
    const auto sha1 = sha1_of(row.input);
    ASSERT_TRUE(sha1);
    EXPECT_EQ(hex(*sha1), row.sha1);
  }
}

TEST(Crypto, StreamingAndPartsGiveTheDigestOfTheWhole) {
  const std::string whole(300000, 'x');
  const auto expected = sha256_of({whole});
  ASSERT_TRUE(expected);
  // Parts of the one-shot call, and pieces of odd sizes into the streaming hash.
  EXPECT_EQ(sha256_of({std::string_view(whole).substr(0, 7), std::string_view(whole).substr(7)}),
            expected);
  auto hash = Sha256::start();
  ASSERT_TRUE(hash);
  std::size_t offset = 0;
  // Piece sizes grow 1, 4, 13, 40, 121 and so on. The pieces sum to 132854 before the last one,
  // whose 265720 is clipped to the remaining 167146, so the pieces cross block boundaries at
  // uneven points.
  for (std::size_t piece = 1; offset < whole.size(); piece = piece * 3 + 1) {
    const std::size_t size = std::min(piece, whole.size() - offset);
    hash->add(bytes_of(std::string_view(whole).substr(offset, size)));
    offset += size;
  }
  // After the first finish, a second call gives an empty optional.
  EXPECT_EQ(hash->finish(), expected);
  // A finished hash gives nothing more, rather than a digest of nothing.
  EXPECT_FALSE(hash->finish());
}

TEST(Crypto, Base64MatchesTheStandardAndTheWebSocketAccept) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"", ""},
                                                                  {"f", "Zg=="},
                                                                  {"fo", "Zm8="},
                                                                  {"foo", "Zm9v"},
                                                                  {"foob", "Zm9vYg=="},
                                                                  {"fooba", "Zm9vYmE="},
                                                                  {"foobar", "Zm9vYmFy"}};
  for (const auto& [input, expected] : cases) EXPECT_EQ(base64_encode(bytes_of(input)), expected);
  // A long input stays on one line.
  EXPECT_EQ(base64_encode(bytes_of(std::string(300, '\xff'))), std::string(400, '/'));
  // The sample key with the fixed suffix appended, hashed with SHA-1 and then base64-encoded, must
  // give the expected accept value.
  const auto accept = sha1_of("dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
  ASSERT_TRUE(accept);
  EXPECT_EQ(base64_encode(*accept), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Crypto, ConstantTimeComparisonAndZeroing) {
  const std::string a = "same bytes here";
  std::string b = a;
  EXPECT_TRUE(equal_constant_time(bytes_of(a), bytes_of(b)));
  // The low bit is flipped at the first, middle and last byte, so a difference anywhere is caught.
  for (std::size_t i : {std::size_t{0}, a.size() / 2, a.size() - 1}) {
    std::string changed = a;
    changed[i] ^= 0x01;
    EXPECT_FALSE(equal_constant_time(bytes_of(a), bytes_of(changed))) << i;
  }
  // Inputs of different lengths compare unequal.
  EXPECT_FALSE(equal_constant_time(bytes_of(a), bytes_of(a.substr(1))));
  // After zeroing, the string keeps its length but holds only NUL bytes.
  secure_zero(b.data(), b.size());
  EXPECT_EQ(b, std::string(a.size(), '\0'));
}

}  // namespace
}  // namespace vantorine::platform
