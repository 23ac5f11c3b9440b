#include "common/secure_zero.h"

#include <openssl/crypto.h>

namespace vantorine {

void secure_zero(void* data, std::size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void secure_clear(std::string& text) {
  // capacity() excludes the terminator; the buffer holds capacity() + 1 bytes.
  secure_zero(text.data(), text.capacity() + 1);
  text.clear();
}

}  // namespace vantorine
