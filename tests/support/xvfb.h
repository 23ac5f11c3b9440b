#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace vantorine::testing {

// A private Xvfb for one test program: started on a display number the server picks itself
// (-displayfd), so parallel test programs never collide. Dropping it stops the server.
class XvfbServer {
 public:
  // Nothing when Xvfb cannot be started (not installed, or five starts each without a display
  // number within 30 s).
  static std::unique_ptr<XvfbServer> start(int width = 1280, int height = 720, int depth = 24);
  // A server on the given display (":N"), as when an X server is started again after a crash;
  // nothing when that display cannot be taken.
  static std::unique_ptr<XvfbServer> start_on(const std::string& display, int width = 1280,
                                              int height = 720, int depth = 24);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N"
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

  // Points this process's $DISPLAY at the server (each test program runs one server).
  void use() const;
  // Runs a shell command with $DISPLAY set to this server; answers its exit status.
  int run(const std::string& command) const;
  // Ends the server at once (SIGKILL), as a crash would, and waits for it.
  void kill();

 private:
  // Starts Xvfb on `display`, or on a display it picks itself when that is empty; it writes the
  // number to fd 3 once it accepts connections.
  static std::unique_ptr<XvfbServer> launch(const std::string& display, int width, int height,
                                            int depth);
  XvfbServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_;
  std::string display_;
};

}  // namespace vantorine::testing
