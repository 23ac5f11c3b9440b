/*
 * Parses the test window's "kind value nanoseconds" lines into two lists. Both lists are guarded
 * by one mutex, which the accessors also take before they copy a report out.
 */
#include "window_reports.h"

#include <cstdio>

namespace vantorine::bench {

void WindowReports::add_line(const std::string& line) {
  char kind[8] = {};
  long long value = 0;
  long long nanoseconds = 0;
  // %7s keeps the kind within the 8-byte buffer; "ready 1920 1080" parses but matches neither
  // list.
  if (std::sscanf(line.c_str(), "%7s %lld %lld", kind, &value, &nanoseconds) != 3) return;
  // The window's steady_clock nanoseconds become a time point on this process's steady_clock.
  const Report report{value,
                      std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanoseconds))};
  const std::string name = kind;
  std::lock_guard lock(mutex_);
  if (name == "click") clicks_.push_back(report);
  if (name == "key") keys_.push_back(report);
}

std::size_t WindowReports::click_count() const {
  std::lock_guard lock(mutex_);
  return clicks_.size();
}

std::size_t WindowReports::key_count() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

std::optional<WindowReports::Report> WindowReports::click(std::size_t index) const {
  std::lock_guard lock(mutex_);
  // An index past the end gives nothing rather than failing.
  if (index >= clicks_.size()) return std::nullopt;
  return clicks_[index];
}

std::optional<WindowReports::Report> WindowReports::key(std::size_t index) const {
  std::lock_guard lock(mutex_);
  if (index >= keys_.size()) return std::nullopt;
  return keys_[index];
}

}  // namespace vantorine::bench
