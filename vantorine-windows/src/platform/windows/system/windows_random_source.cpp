#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include "platform/random_source.h"

namespace vantorine::platform {
namespace {

// The system's preferred generator; no algorithm handle to open or keep.
class BcryptRandomSource final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> bytes) override {
    constexpr std::size_t kPiece = 1u << 30;
    while (!bytes.empty()) {
      const std::size_t size = bytes.size() < kPiece ? bytes.size() : kPiece;
      if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(size),
                          BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
        return false;
      }
      bytes = bytes.subspan(size);
    }
    return true;
  }
};

}  // namespace

RandomSource& system_random() {
  static BcryptRandomSource source;
  return source;
}

}  // namespace vantorine::platform
