#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>

#include "platform/program_start.h"
#include "platform/windows/wide_text.h"

namespace vantorine::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(wide_to_utf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

void use_utf8_console_output() {
  // Without a console (output into a pipe or a file) this fails, and nothing needs it.
  (void)SetConsoleOutputCP(CP_UTF8);
}

void unbuffer_error_stream() {
  (void)std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void declare_dpi_awareness() {
  (void)SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

}  // namespace vantorine::platform
