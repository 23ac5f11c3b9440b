/*
 * Checks access passwords against the length and character rules, and makes random hex strings for
 * tokens and generated passwords. The raw random bytes are zeroed after use.
 */
#include "server/login/access_password.h"

#include <array>
#include <cstdint>
#include <cstdlib>

#include "common/secure_zero.h"
#include "common/text_helpers.h"
#include "common/utf8.h"
#include "platform/diagnostics.h"

namespace vantorine {
namespace {

// On failure `out` is left as it was and false is returned. The raw bytes are zeroed on both paths
// before returning.
template <std::size_t N>
bool random_hex(platform::RandomSource& source, std::string& out) {
  std::array<std::uint8_t, N> bytes{};
  bool filled = source.fill(bytes);
  if (filled) {
    out.reserve(2 * N);
    append_hex_lower(out, bytes);
  }
  secure_zero(bytes.data(), bytes.size());
  return filled;
}

}  // namespace

Status validate_access_password(std::string_view password) {
  // UTF-8 is checked first so the loop below may count characters by lead bytes. Six three-byte
  // characters are 18 bytes and pass; five ASCII letters fail.
  if (!is_valid_utf8(password)) return make_error(std::string(kAccessPasswordUtf8Text));
  std::size_t characters = 0;
  bool has_nul = false;
  for (unsigned char byte : password) {
    if ((byte & 0xC0) != 0x80) ++characters;
    if (byte == 0) has_nul = true;
  }
  if (password.size() > 256 || characters < 6 || has_nul) {
    return make_error(std::string(kAccessPasswordRuleText));
  }
  return {};
}

Result<std::string> random_hex_token(platform::RandomSource& source) {
  std::string token;
  if (!random_hex<32>(source, token)) return make_error(std::string(kRandomUnavailableText));
  return token;
}

std::string random_password_hex(platform::RandomSource& source) {
  std::string password;
  if (!random_hex<12>(source, password)) {
    platform::write_diagnostic_line("系统随机数不可用");
    std::abort();
  }
  return password;
}

}  // namespace vantorine
