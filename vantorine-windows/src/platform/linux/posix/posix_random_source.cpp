#include <sys/random.h>

#include <cerrno>

#include "platform/random_source.h"

namespace vantorine::platform {
namespace {

class GetrandomSource final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> bytes) override {
    std::size_t done = 0;
    // getrandom may return fewer bytes than asked (above 256 bytes) or be interrupted.
    while (done < bytes.size()) {
      ssize_t got = getrandom(bytes.data() + done, bytes.size() - done, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<std::size_t>(got);
    }
    return true;
  }
};

}  // namespace

RandomSource& system_random() {
  static GetrandomSource source;
  return source;
}

}  // namespace vantorine::platform
