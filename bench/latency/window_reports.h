#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantorine::bench {

// What the test window saw: its "click" and "key" lines, in the order it printed them. Filled
// by the thread that reads the window's output, read by the session; thread-safe.
class WindowReports {
 public:
  struct Report {
    long long value = 0;  // the click count, or the key code
    std::chrono::steady_clock::time_point at;
  };

  // Takes one line of the window's output; other lines are ignored.
  void add_line(const std::string& line);

  std::size_t click_count() const;
  std::size_t key_count() const;
  std::optional<Report> click(std::size_t index) const;
  std::optional<Report> key(std::size_t index) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Report> clicks_;
  std::vector<Report> keys_;
};

}  // namespace vantorine::bench
