#include "server/password_digest.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

namespace vantorine {

std::array<std::uint8_t, 32> salted_password_digest(std::string_view salt,
                                                    std::string_view password) {
  std::array<std::uint8_t, 32> digest{};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  // SHA-256 fails only when memory runs out. A digest left at zero would make two failed
  // computations compare equal, so there is no way on but to end the process.
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), salt.data(), salt.size()) != 1 ||
      EVP_DigestUpdate(context.get(), password.data(), password.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), nullptr) != 1) {
    std::abort();
  }
  return digest;
}

}  // namespace vantorine
