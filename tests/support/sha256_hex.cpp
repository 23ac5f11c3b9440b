#include "support/sha256_hex.h"

#include <openssl/evp.h>

#include <span>

#include "common/text_helpers.h"

namespace vantorine::testing {

std::string sha256_hex(std::string_view bytes) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), sum, &size, EVP_sha256(), nullptr);
  std::string hex;
  append_hex_lower(hex, std::span(sum, size));
  return hex;
}

}  // namespace vantorine::testing
