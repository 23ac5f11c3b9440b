#pragma once

// What the window probes share: a line on the standard output that a test reads as it comes, and
// a sharing controller that prints every call the window makes on it (one line each) and keeps
// whether sharing runs. Each probe says what a status snapshot shows.
#include <cstdio>
#include <string>

#include "app/app_services.h"

namespace probe {

inline void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class PrintingSharingBackend : public corvane::SharingBackend {
 public:
  // `print_port` adds the port to the start line ("start_sharing port=N password=P"); `running`
  // is whether sharing runs before the window asks for anything.
  PrintingSharingBackend(bool print_port, bool running)
      : print_port_(print_port), running_(running) {}

  vantorine::Result<void> start_sharing(const corvane::HostOptions& options) override {
    say("start_sharing " + (print_port_ ? "port=" + std::to_string(options.port) + " " : "") +
        "password=" + options.password);
    running_ = true;
    return {};
  }
  void stop_sharing() override {
    say("stop_sharing");
    running_ = false;
  }
  void stop_sharing_keep_preferences() override {
    say("stop_sharing_keep_preferences");
    running_ = false;
  }
  vantorine::Result<std::string> generate_access_password() override {
    say("generate_access_password");
    return std::string("probe-password");
  }

 protected:
  bool running() const { return running_; }

 private:
  bool print_port_;
  bool running_;
};

}  // namespace probe
