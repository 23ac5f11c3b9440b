#pragma once

#include <optional>
#include <string>

#include "contracts/host_options.h"

namespace corvane {

// What the start-up hands to the window (with its services, app_services.h): the options collected
// from the command line, the environment and the saved preferences, the device id, whether to start
// sharing at once, and whether every backend the program builds converts on the graphics card.
struct AppLaunch {
  HostOptions options;
  std::optional<std::string> device_id;
  bool autostart = false;
  bool gpu_pipeline = true;
};

// Asks the window to quit as the tray's Quit does (sharing stopped with the saved preferences
// kept, the loop ended, so that the program exits with code 0). Safe from any thread and at any
// time: asked before the loop runs, the first frame quits; asked after it ended, nothing more
// happens. A quit asked for is never withdrawn. What the program's quit signals call.
void request_app_quit();

}  // namespace corvane
