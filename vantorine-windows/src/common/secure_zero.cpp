#include "common/secure_zero.h"

namespace vantorine {

// secure_zero itself comes with the system's cryptographic library (common/crypto.h).

void secure_clear(std::string& text) {
  // capacity() excludes the terminator; the buffer holds capacity() + 1 bytes.
  secure_zero(text.data(), text.capacity() + 1);
  text.clear();
}

}  // namespace vantorine
