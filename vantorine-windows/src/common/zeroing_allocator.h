#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/secure_zero.h"

namespace vantorine {

// An allocator that overwrites every block with zeros before giving it back, so a growing
// container that held a secret leaves no copy behind in freed memory when it reallocates.
// Short strings live inside the string object itself, not in an allocated block: whoever
// holds a ZeroingString still wipes it (secure_clear) before it goes.
template <typename T>
class ZeroingAllocator {
 public:
  using value_type = T;

  ZeroingAllocator() = default;
  template <typename U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
  void deallocate(T* block, std::size_t count) noexcept {
    secure_zero(block, count * sizeof(T));
    std::allocator<T>().deallocate(block, count);
  }

  template <typename U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept {
    return true;
  }
};

using ZeroingString = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;

// Zeros the whole buffer of the string (its capacity, the short-string buffer included), then
// empties it.
inline void secure_clear(ZeroingString& text) {
  secure_zero(text.data(), text.capacity() + 1);
  text.clear();
}

}  // namespace vantorine
