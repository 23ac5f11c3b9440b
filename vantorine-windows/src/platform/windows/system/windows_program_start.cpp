#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>

#include "platform/program_start.h"
#include "platform/windows/system/wide_text.h"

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

// SetProcessDpiAwarenessContext is looked up at run time: Windows 10 before version 1703 lacks
// it, and as an import it would keep the program from starting there at all. Without it the
// process stays as the system declares it, as after any other failure here. User32 comes from
// the system folder only.
void declare_dpi_awareness() {
  HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (user32 == nullptr) return;
  using SetProcessDpiAwarenessContextCall = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  const auto set_awareness = reinterpret_cast<SetProcessDpiAwarenessContextCall>(
      reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  if (set_awareness == nullptr) return;
  (void)set_awareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

}  // namespace vantorine::platform
