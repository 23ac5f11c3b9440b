#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace vantorine::testing {

// An X display (":M") in front of a real X server whose first connections are refused, as a
// busy X server refuses one now and then: each is accepted and closed before the client has
// read the server's greeting, so XOpenDisplay fails. After `refusals` of them the display leads
// to the real server's socket; with a negative count every connection is refused. The display's
// lock file keeps X servers started meanwhile off its number. Dropping it removes the display.
class RefusingDisplay {
 public:
  // Nothing when no free display number could be taken.
  static std::unique_ptr<RefusingDisplay> start(const std::string& server_display, int refusals);
  ~RefusingDisplay();
  RefusingDisplay(const RefusingDisplay&) = delete;
  RefusingDisplay& operator=(const RefusingDisplay&) = delete;

  const std::string& display() const { return display_; }
  // Connections refused so far.
  int refused() const { return refused_.load(); }

 private:
  RefusingDisplay() = default;
  void serve(std::string server_socket, int refusals);
  void close_listeners();

  std::string display_;
  std::string socket_path_;
  std::string lock_path_;
  int abstract_listener_ = -1;
  int path_listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<int> refused_{0};
  std::thread thread_;
};

}  // namespace vantorine::testing
