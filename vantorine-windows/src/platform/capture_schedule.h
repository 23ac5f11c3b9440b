#pragma once

#include <chrono>
#include <optional>

#include "platform/clock.h"

namespace vantorine::platform {

// When a capture thread reads the screen, the stand-in for a capture session's frame-arrived
// events:
// - a start reads at once (the first picture and the warm-up need it);
// - with change reports, the screen is read again only after it changed, at once when the last
//   offer is one minimum update interval old, else when it becomes so: nothing is read while the
//   screen stays as it is;
// - without change reports (the server has no such extension), every interval counts as a
//   change: the screen is polled at the interval.
// A frame that the handler drops unread (nobody asked for pictures lately, or it came too soon)
// leaves its change pending and is offered again one interval later, so the picture finally
// published is never older than the last change. NOT THREAD-SAFE: the capture thread's own.
class CaptureSchedule {
 public:
  CaptureSchedule(std::chrono::nanoseconds interval, bool change_reports)
      : interval_(interval), change_reports_(change_reports) {}

  // The screen changed since the last read.
  void changed() { pending_ = true; }

  // When the next frame is due (at or before `now`: offer it now); nothing while no change is
  // pending, when only a change report can make one due.
  std::optional<MonoTime> next_offer(MonoTime now) const;

  // A frame was offered to the handler at `at`; `read` when the handler read its pixels.
  void offered(MonoTime at, bool read);

  bool change_reports() const { return change_reports_; }

 private:
  std::chrono::nanoseconds interval_;
  bool change_reports_;
  bool pending_ = true;
  std::optional<MonoTime> last_offer_;
};

}  // namespace vantorine::platform
