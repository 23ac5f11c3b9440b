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
  const vantorine::Result<int> outcome = corvane::gui_main(arguments);
  int exit_code = 1;
  if (outcome) {
    exit_code = *outcome;
  } else {
    const std::string line = "Error: " + outcome.error_text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  // Every thread of the window, and the encoder probe's, has been joined by its owner by now, so
  // the process ends the ordinary way, static destructors and all.
  return exit_code;
}
