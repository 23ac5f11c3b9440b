#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantorine {

inline constexpr std::string_view kBrowserTookOverWarmup = "浏览器已接管采集预热";

// The capture warm-up's own way into a desktop backend, beside `handle_desktop_request`.
//
// `warmup_desktop_request` runs one request under the backend's lifecycle lock, exactly like a
// session's request, but it never sets or clears the browser-ownership mark: the warm-up's own
// "begin" and "end" leave the mark alone. It refuses with "桌面生命周期锁不可用" when that lock
// was left unusable, and with "浏览器已接管采集预热" once a browser has begun its session (the
// mark is set); otherwise the reply is the dispatcher's.
//
// `browser_owns_desktop` reads the mark without taking any lock, so the warm-up can give way
// between its requests without queueing behind a session's request.
class WarmupPath {
 public:
  virtual ~WarmupPath() = default;
  virtual Result<std::vector<std::uint8_t>> warmup_desktop_request(std::string_view request) = 0;
  virtual bool browser_owns_desktop() const = 0;

 protected:
  WarmupPath() = default;
  WarmupPath(const WarmupPath&) = delete;
  WarmupPath& operator=(const WarmupPath&) = delete;
};

}  // namespace vantorine
