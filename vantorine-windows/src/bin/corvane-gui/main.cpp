// The desktop program corvane-gui.

#include <cstdio>
#include <string>
#include <vector>

#include "gui_main.h"
#include "platform/process_memory.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  // Before any thread starts: bounds what repeated video sessions leave in the allocator.
  vantorine::platform::prepare_process_memory();
  vantorine::platform::use_utf8_console_output();
  vantorine::platform::unbuffer_error_stream();
  const std::vector<std::string> arguments = vantorine::platform::program_arguments(argc, argv);
  const vantorine::Status outcome = corvane::gui_main(arguments);
  int exit_code = 0;
  if (!outcome) {
    const std::string line = "Error: " + outcome.error_text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    exit_code = 1;
  }
  // Every thread of the window has been joined by its owner by now, so the process ends the
  // ordinary way, static destructors and all.
  return exit_code;
}
