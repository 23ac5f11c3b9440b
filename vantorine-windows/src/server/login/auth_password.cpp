/*
 * Checks a candidate password against the stored digest: the candidate is hashed with the salt,
 * compared with the stored digest in constant time, and the computed digest is wiped before the
 * answer returns.
 */
#include "server/login/auth_password.h"

#include "common/secure_zero.h"
#include "platform/crypto.h"

namespace vantorine {

bool digests_equal_constant_time(const PasswordDigest& a, const PasswordDigest& b) {
  return platform::equal_constant_time(a, b);
}

bool verify_password(std::string_view salt, const PasswordDigest& stored,
                     std::string_view candidate) {
  PasswordDigest digest = salted_password_digest(salt, candidate);
  const bool equal = digests_equal_constant_time(digest, stored);
  secure_zero(digest.data(), digest.size());
  return equal;
}

}  // namespace vantorine
