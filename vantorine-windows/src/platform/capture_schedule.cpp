/*
 * Works out when a capture thread next reads the screen, from its last offer, the interval and any
 * pending change; a read frame clears the change.
 */
#include "platform/capture_schedule.h"

#include <algorithm>

namespace vantorine::platform {

std::optional<MonoTime> CaptureSchedule::next_offer(MonoTime now) const {
  if (change_reports_ && !pending_) return std::nullopt;
  if (!last_offer_) return now;
  const MonoTime paced = *last_offer_ + interval_;
  if (!change_reports_ || !first_change_) return paced;
  // For example, with a 16 ms interval, a last offer at 100 and a change at 105: max(114, 107) =
  // 114.
  return std::max(paced - kSlack, *first_change_ + kSettle);
}

void CaptureSchedule::offered(MonoTime at, bool read) {
  last_offer_ = at;
  if (read && change_reports_) {
    pending_ = false;
    first_change_.reset();
  }
}

}  // namespace vantorine::platform
