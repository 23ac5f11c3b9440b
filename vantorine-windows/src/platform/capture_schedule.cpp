#include "platform/capture_schedule.h"

namespace vantorine::platform {

std::optional<MonoTime> CaptureSchedule::next_offer(MonoTime now) const {
  if (change_reports_ && !pending_) return std::nullopt;
  if (!last_offer_) return now;
  return *last_offer_ + interval_;
}

void CaptureSchedule::offered(MonoTime at, bool read) {
  last_offer_ = at;
  if (read && change_reports_) pending_ = false;
}

}  // namespace vantorine::platform
