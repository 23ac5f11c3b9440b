#include "server/auth_password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "common/secure_zero.h"

namespace vantorine {

PasswordDigest salted_password_digest(std::string_view salt, std::string_view password) {
  PasswordDigest digest{};
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  unsigned int size = 0;
  // SHA-256 from the default provider cannot fail short of memory exhaustion; a digest left
  // unfinished must never compare equal to anything, so give up loudly instead.
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), salt.data(), salt.size()) != 1 ||
      EVP_DigestUpdate(context.get(), password.data(), password.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1 || size != digest.size()) {
    std::abort();
  }
  return digest;
}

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
