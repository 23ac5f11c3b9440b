#include "server/login/password_digest.h"

#include <cstdlib>

#include "platform/crypto.h"

namespace vantorine {

std::array<std::uint8_t, 32> salted_password_digest(std::string_view salt,
                                                    std::string_view password) {
  // SHA-256 fails only when memory runs out. A digest left at zero would make two failed
  // computations compare equal, so there is no way on but to end the process.
  std::optional<platform::Sha256Digest> digest = platform::sha256_of({salt, password});
  if (!digest) std::abort();
  return *digest;
}

}  // namespace vantorine
