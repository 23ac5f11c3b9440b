#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vantorine {

// The bytes of one picture: either owned, or lent by whoever produced them (the capture layer's
// shared-memory image) and kept valid by `keeper` for as long as this object lives. Published
// pictures are immutable; readers share them by reference count.
class PixelBytes {
 public:
  PixelBytes() = default;
  explicit PixelBytes(std::vector<std::uint8_t> owned) : owned_(std::move(owned)) {}
  PixelBytes(const std::uint8_t* data, std::size_t size, std::shared_ptr<const void> keeper)
      : lent_(data), lent_size_(size), keeper_(std::move(keeper)) {}

  const std::uint8_t* data() const { return keeper_ ? lent_ : owned_.data(); }
  std::size_t size() const { return keeper_ ? lent_size_ : owned_.size(); }
  bool empty() const { return size() == 0; }
  std::uint8_t operator[](std::size_t index) const { return data()[index]; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size(); }

  // The owned storage, for the producer before it publishes the picture.
  std::vector<std::uint8_t>& storage() { return owned_; }

 private:
  std::vector<std::uint8_t> owned_;
  const std::uint8_t* lent_ = nullptr;
  std::size_t lent_size_ = 0;
  std::shared_ptr<const void> keeper_;
};

// An immutable picture shared between the capture thread and its readers; readers copy the
// reference, never the pixels. Null or empty means "none".
using PixelBuffer = std::shared_ptr<const PixelBytes>;

inline PixelBuffer make_pixels(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const PixelBytes>(std::move(bytes));
}

inline bool has_pixels(const PixelBuffer& buffer) {
  return buffer != nullptr && !buffer->empty();
}

}  // namespace vantorine
