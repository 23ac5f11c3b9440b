#include "server/auth_password.h"

#include <openssl/crypto.h>

#include "common/secure_zero.h"

namespace vantorine {

bool digests_equal_constant_time(const PasswordDigest& a, const PasswordDigest& b) {
  // OpenSSL's comparison ORs the differences of every position together and decides at the end.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool verify_password(std::string_view salt, const PasswordDigest& stored,
                     std::string_view candidate) {
  PasswordDigest digest = salted_password_digest(salt, candidate);
  const bool equal = digests_equal_constant_time(digest, stored);
  secure_zero(digest.data(), digest.size());
  return equal;
}

}  // namespace vantorine
