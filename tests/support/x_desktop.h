#pragma once

#include <memory>

#include <X11/Xlib.h>

#include "support/child_process.h"
#include "support/xvfb.h"

namespace vantorine::testing {

// A private X desktop that this process works on: an Xvfb (1280x720, 24 bits) made the
// process's display ($DISPLAY), so that the host's own X11 services open it, and a connection of
// the caller's own to look at it. One at a time per process ($DISPLAY is the process's).
class PrivateXDesktop {
 public:
  // Nothing when Xvfb cannot be started or connected to.
  static std::unique_ptr<PrivateXDesktop> start();
  // Closes the connection, then stops the server.
  ~PrivateXDesktop();
  PrivateXDesktop(const PrivateXDesktop&) = delete;
  PrivateXDesktop& operator=(const PrivateXDesktop&) = delete;

  Display* display() const { return display_; }
  XvfbServer& server() const { return *server_; }

 private:
  PrivateXDesktop(std::unique_ptr<XvfbServer> server, Display* display)
      : server_(std::move(server)), display_(display) {}
  std::unique_ptr<XvfbServer> server_;
  Display* display_;
};

// The X client that prints each key it reads (tests/programs/x_text_recorder.cpp), started on
// $DISPLAY; nothing when it did not start or did not say it is ready within 30 s.
std::unique_ptr<ChildProcess> start_text_recorder();

}  // namespace vantorine::testing
