#include "support/sha256_hex.h"

#include "common/text_helpers.h"
#include "platform/crypto.h"

namespace vantorine::testing {

// The host's own SHA-256, whose answers tests/common/crypto_test.cpp checks against published
// vectors on each system.
std::string sha256_hex(std::string_view bytes) {
  const std::optional<platform::Sha256Digest> sum = platform::sha256_of({bytes});
  std::string hex;
  if (sum) append_hex_lower(hex, *sum);
  return hex;
}

}  // namespace vantorine::testing
