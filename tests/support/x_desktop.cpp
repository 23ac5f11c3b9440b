/*
 * Sets up an Xvfb desktop as the process's display with a connection to it, and starts the key
 * recorder once it reports ready.
 */
#include "support/x_desktop.h"

#include <chrono>

#include "support/test_paths.h"

namespace vantorine::testing {

std::unique_ptr<PrivateXDesktop> PrivateXDesktop::start() {
  auto server = XvfbServer::start(1280, 720, 24);
  if (!server) return nullptr;
  server->use();
  // XOpenDisplay(nullptr) takes $DISPLAY, so it must follow use.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  return std::unique_ptr<PrivateXDesktop>(new PrivateXDesktop(std::move(server), display));
}

PrivateXDesktop::~PrivateXDesktop() {
  // Members are destroyed after the body, so the connection closes before server_ goes away.
  XCloseDisplay(display_);
}

std::unique_ptr<ChildProcess> start_text_recorder() {
  using namespace std::chrono_literals;
  auto recorder =
      std::make_unique<ChildProcess>(bin_path("x-text-recorder"), std::vector<std::string>{});
  // A first line other than ready, or none in 30 s, discards the recorder.
  if (!recorder->started() || recorder->read_line(30s) != "ready") return nullptr;
  return recorder;
}

}  // namespace vantorine::testing
