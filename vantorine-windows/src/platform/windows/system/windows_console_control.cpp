#include <windows.h>

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/console_control.h"
#include "platform/system_error_text.h"
#include "platform/thread_name.h"

namespace vantorine::platform {
namespace {

// Woken once per event; the watcher thread does the work outside the handler.
HANDLE g_wake = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ReleaseSemaphore(g_wake, 1, nullptr);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // For these Windows ends the process as soon as the handler returns, whatever it answers.
      // The handler therefore never returns: the stop runs, `main` returns, and the end of the
      // process ends this thread too (Windows allows some seconds for it).
      ReleaseSemaphore(g_wake, 1, nullptr);
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

class WindowsConsoleControl final : public ConsoleControl {
 public:
  Status install(std::function<void()> on_event) override {
    g_wake = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
    if (g_wake == nullptr) return make_error(last_system_error_text());
    try {
      // Detached on purpose: it waits without a time limit for as long as the process lives.
      std::thread([on_event = std::move(on_event)] {
        name_current_thread("ctrl-c");
        for (;;) {
          if (WaitForSingleObject(g_wake, INFINITE) != WAIT_OBJECT_0) return;
          on_event();
        }
      }).detach();
    } catch (const std::system_error& error) {
      return make_error(error.what());
    }
    if (!SetConsoleCtrlHandler(on_console_event, TRUE)) {
      return make_error(last_system_error_text());
    }
    return {};
  }
};

}  // namespace

ConsoleControl& system_console_control() {
  static WindowsConsoleControl control;
  return control;
}

}  // namespace vantorine::platform
