#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/pixel_bytes.h"

namespace vantorine {

// Recycles the pixel buffers that the capture thread publishes. A buffer is reused once no
// reader holds it any more (only the pool's own reference is left), so a steady capture
// allocates nothing per frame. Used by one thread only.
class FrameBufferPool {
 public:
  // A buffer of `size` bytes that nobody else holds; its contents are undefined.
  std::shared_ptr<PixelBytes> acquire(std::size_t size) {
    for (auto& slot : slots_) {
      if (slot && slot.use_count() == 1) {
        // Pairs with the release in the reader's reference drop before we overwrite.
        std::atomic_thread_fence(std::memory_order_acquire);
        slot->storage().resize(size);
        return slot;
      }
    }
    for (auto& slot : slots_) {
      if (!slot) {
        slot = std::make_shared<PixelBytes>(std::vector<std::uint8_t>(size));
        return slot;
      }
    }
    // Every slot is still read somewhere: hand out a buffer the pool does not keep.
    return std::make_shared<PixelBytes>(std::vector<std::uint8_t>(size));
  }

 private:
  std::array<std::shared_ptr<PixelBytes>, 4> slots_;
};

}  // namespace vantorine
