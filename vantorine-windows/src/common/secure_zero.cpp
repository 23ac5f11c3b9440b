#include "common/secure_zero.h"

#include <cstring>

namespace vantorine {

void secure_zero(void* data, std::size_t size) {
  if (data == nullptr || size == 0) return;
  std::memset(data, 0, size);
  // The memory is about to be freed, so the compiler may drop the zeros as dead stores; this
  // empty statement claims to read the memory, which keeps them (as glibc's explicit_bzero does).
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

void secure_clear(std::string& text) {
  // capacity() excludes the terminator; the buffer holds capacity() + 1 bytes.
  secure_zero(text.data(), text.capacity() + 1);
  text.clear();
}

}  // namespace vantorine
