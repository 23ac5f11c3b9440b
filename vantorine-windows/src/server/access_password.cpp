#include "server/access_password.h"

#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vantorine {
namespace {

template <std::size_t N>
bool random_hex(platform::RandomSource& source, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::array<std::uint8_t, N> bytes{};
  bool filled = source.fill(bytes);
  if (filled) {
    out.reserve(2 * N);
    for (std::uint8_t byte : bytes) {
      out.push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 0x0f]);
    }
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return filled;
}

}  // namespace

Status validate_access_password(std::string_view password) {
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
    std::fputs("系统随机数不可用\n", stderr);
    std::abort();
  }
  return password;
}

}  // namespace vantorine
