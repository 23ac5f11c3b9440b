// The console host vantorine-windows.

#include <cstdio>
#include <string>
#include <vector>

#include "console/console_host.h"
#include "platform/process_memory.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  // Before any thread starts: bounds what repeated video sessions leave in the allocator.
  vantorine::platform::prepare_process_memory();
  // Line-buffered even into a pipe, so that whoever reads the banner sees it at once.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  vantorine::platform::use_utf8_console_output();
  vantorine::platform::declare_dpi_awareness();
  const std::vector<std::string> arguments = vantorine::platform::program_arguments(argc, argv);
  const vantorine::Status outcome = vantorine::console_main(arguments);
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
