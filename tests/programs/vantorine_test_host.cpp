// The host server with a scripted desktop backend, for black-box tests: prints the bound port
// on a line of its own and runs until a console control event (Ctrl+C, Ctrl+Break, closing the
// console; on Linux SIGINT, SIGTERM, SIGHUP or SIGQUIT).
//
//   vantorine-test-host [--port N] [--password P] [--fps N] [--lan]
//                       [--script FILE] [--log FILE]
//
// --script names a JSON backend script (see ScriptedBackend::from_json_script); --log names a
// file that receives one line per backend request: milliseconds since start, a tab, the
// request text. The development-mode environment variables apply as in the programs.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/utf8.h"
#include "contracts/doubles/scripted_backend.h"
#include "native/system_services.h"
#include "platform/console_control.h"
#include "platform/program_start.h"
#include "server/host_server.h"

namespace {

bool parse_number(const std::string& text, unsigned long max, unsigned long& out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  if (text.size() > 6) return false;
  out = std::stoul(text);
  return out <= max;
}

int usage(const std::string& problem) {
  std::cerr << "vantorine-test-host: " << problem << "\n"
            << "usage: vantorine-test-host [--port N] [--password P] [--fps N] [--lan] "
               "[--script FILE] [--log FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vantorine::ServerConfig config;
  config.password = "test-password";
  config.port = 8787;
  config.fps = 30;
  std::string script_path;
  std::string log_path;
  // UTF-8 whatever the system's narrow code page (a password, a path).
  const std::vector<std::string> arguments = vantorine::platform::program_arguments(argc, argv);
  const int count = static_cast<int>(arguments.size());
  for (int index = 1; index < count; ++index) {
    std::string option = arguments[index];
    auto value = [&]() -> const char* {
      return index + 1 < count ? arguments[++index].c_str() : nullptr;
    };
    unsigned long number = 0;
    if (option == "--lan") {
      config.lan = true;
    } else if (option == "--port" || option == "--fps") {
      const char* text = value();
      if (!text || !parse_number(text, option == "--port" ? 65535 : 255, number)) {
        return usage("bad value for " + option);
      }
      if (option == "--port")
        config.port = static_cast<std::uint16_t>(number);
      else
        config.fps = static_cast<std::uint8_t>(number);
    } else if (option == "--password" || option == "--script" || option == "--log") {
      const char* text = value();
      if (!text) return usage("missing value for " + option);
      (option == "--password" ? config.password
       : option == "--script" ? script_path
                              : log_path) = text;
    } else {
      return usage("unknown option " + option);
    }
  }

  std::shared_ptr<vantorine::platform::ScriptedBackend> backend;
  if (script_path.empty()) {
    backend = std::make_shared<vantorine::platform::ScriptedBackend>();
  } else {
    std::ifstream file(vantorine::path_from_utf8(script_path));
    std::stringstream text;
    text << file.rdbuf();
    auto scripted = vantorine::platform::ScriptedBackend::from_json_script(text.str());
    if (!scripted.ok()) return usage(scripted.error_text());
    backend = scripted.value();
  }
  std::shared_ptr<std::ofstream> log;
  if (!log_path.empty()) {
    log = std::make_shared<std::ofstream>(vantorine::path_from_utf8(log_path), std::ios::app);
    auto began = std::chrono::steady_clock::now();
    auto mutex = std::make_shared<std::mutex>();
    backend->on_request([log, began, mutex](const auto& request) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(request.at - began).count();
      std::lock_guard lock(*mutex);
      *log << ms << '\t' << request.text << std::endl;
    });
  }

  // The first console control event stops the server; the watcher outlives `main`, so what it
  // touches is shared with it.
  struct StopRequest {
    std::promise<void> promise;
    std::atomic<bool> requested{false};
  };
  auto stop = std::make_shared<StopRequest>();
  std::future<void> stopped = stop->promise.get_future();
  const vantorine::Status installed = vantorine::platform::system_console_control().install([stop] {
    if (!stop->requested.exchange(true)) stop->promise.set_value();
  });
  if (!installed) {
    std::cerr << installed.error_text() << "\n";
    return 1;
  }

  auto handle = vantorine::start_host_server(std::move(config), backend,
                                             vantorine::system_server_environment());
  if (!handle.ok()) {
    std::cerr << handle.error_text() << "\n";
    return 1;
  }
  std::cout << handle->port() << std::endl;

  // ThreadSanitizer runs a signal's handler only once the thread that took the signal enters a
  // call it watches; a wait on a future is not one, so the main thread waits in short sleeps.
  while (stopped.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  vantorine::stop_host_server(handle.value());
  return 0;
}
