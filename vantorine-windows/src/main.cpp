// The console host vantorine-windows.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "console/console_host.h"
#include "platform/console_control.h"
#include "platform/environment.h"
#include "platform/process_memory.h"
#include "platform/program_start.h"
#include "platform/random_source.h"
#include "platform/threads.h"

int main(int argc, char** argv) {
  // Before any thread starts: bounds what repeated video sessions leave in the allocator.
  vantorine::platform::prepare_process_memory();
  // Line-buffered even into a pipe, so that whoever reads the banner sees it at once.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  vantorine::platform::use_utf8_console_output();
  vantorine::platform::declare_dpi_awareness();
  const std::vector<std::string> arguments = vantorine::platform::program_arguments(argc, argv);
  // The console host's composition root: the system's services, handed down from here.
  vantorine::ConsoleServices services;
  services.environment = &vantorine::platform::system_environment();
  services.console_control = &vantorine::platform::system_console_control();
  services.random = &vantorine::platform::system_random();
  services.threads = &vantorine::platform::system_threads();
  const vantorine::Status outcome = vantorine::console_main(arguments, std::move(services));
  int exit_code = 0;
  if (!outcome) {
    const std::string line = vantorine::console_error_line(outcome.error_text());
    std::fwrite(line.data(), 1, line.size(), stderr);
    exit_code = 1;
  }
  // Returns normally: every thread `console_main` started is joined by now but the console
  // control's watcher, which uses no object that static destruction ends.
  return exit_code;
}
