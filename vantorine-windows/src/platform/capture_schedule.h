#pragma once

#include <chrono>
#include <optional>

#include "platform/clock.h"

namespace vantorine::platform {

// When a capture thread reads the screen, the stand-in for a capture session's frame-arrived
// events:
// - a start reads at once (the first picture and the warm-up need it);
// - with change reports, the screen is read again only after it changed, a settle time after the
//   first report of the change and no sooner than one minimum update interval after the last
//   offer: nothing is read while the screen stays as it is. A program draws a picture with
//   several requests and the first of them already brings a report; read at once, the picture
//   would be half drawn and the rest of it would wait a whole interval;
// - without change reports (the server has no such extension), every interval counts as a
//   change: the screen is polled at the interval.
// A frame that the handler drops unread (nobody asked for pictures lately, or it came too soon)
// leaves its change pending and is offered again one interval later, so the picture finally
// published is never older than the last change. NOT THREAD-SAFE: the capture thread's own.
class CaptureSchedule {
 public:
  CaptureSchedule(std::chrono::nanoseconds interval, bool change_reports)
      : interval_(interval), change_reports_(change_reports) {}

  // How long after a change report the screen is read: the rest of the drawing that caused it is
  // done by then in all but the slowest programs.
  static constexpr std::chrono::nanoseconds kSettle = std::chrono::milliseconds(2);
  // How much sooner than one interval after the last offer a reported change may be read (the
  // frame handler's pacing allows as much). A program drawing at the capture's own rate would
  // otherwise be read at whatever phase a first change set, up to an interval behind each of its
  // pictures for as long as it draws; with the slack the reads move onto its pictures within a
  // few frames.
  static constexpr std::chrono::nanoseconds kSlack = std::chrono::milliseconds(2);

  // The screen changed since the last read; `at`, when it was reported.
  void changed(MonoTime at) {
    if (!pending_) first_change_ = at;
    pending_ = true;
  }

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
  // When the pending change was first reported (none: the start, which is read at once).
  std::optional<MonoTime> first_change_;
};

}  // namespace vantorine::platform
