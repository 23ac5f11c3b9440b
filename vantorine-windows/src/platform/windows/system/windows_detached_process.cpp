// Helper processes that outlive this program (Windows): the update script's PowerShell.
//
// The helper inherits no handle at all (the listening socket, the single-instance mutex and the
// agent's pipes stay this program's), gets a process group of its own, so that a console
// event meant for this program never reaches it, and runs without a console window: it is a
// console program, so the system gives it a console of its own that is never shown. It is
// taken out of this program's job when the job allows that, since a job that kills its
// processes on close would otherwise end the helper together with this program, which is the
// moment the helper exists for.

#include <windows.h>

#include <memory>

#include "platform/detached_process.h"
#include "platform/system_error_text.h"
#include "platform/windows/system/windows_child_process_support.h"

namespace vantorine::platform {
namespace {

using windows::OwnedHandle;

class WindowsDetachedProcess final : public DetachedProcess {
 public:
  explicit WindowsDetachedProcess(OwnedHandle process) : process_(std::move(process)) {}

  Result<bool> exited() override {
    switch (::WaitForSingleObject(process_.get(), 0)) {
      case WAIT_OBJECT_0:
        return true;
      case WAIT_TIMEOUT:
        return false;
      default:
        return make_error(last_system_error_text());
    }
  }

  void end_and_wait() override {
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), INFINITE);
  }

 private:
  OwnedHandle process_;
};

class WindowsDetachedProcessStarter final : public DetachedProcessStarter {
 public:
  Result<std::unique_ptr<DetachedProcess>> start(
      const std::filesystem::path& program, const std::vector<std::string>& arguments) override {
    std::vector<std::wstring> parts{program.wstring()};
    for (const std::string& argument : arguments) {
      auto wide = windows::wide_from_utf8(argument);
      if (!wide) return make_error(system_error_text(ERROR_NO_UNICODE_TRANSLATION));
      parts.push_back(std::move(*wide));
    }
    std::wstring line = windows::command_line(parts);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW;
    bool started =
        ::CreateProcessW(parts[0].c_str(), line.data(), nullptr, nullptr, FALSE,
                         flags | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup, &created);
    // A job that forbids breaking away refuses with "access denied": the helper then stays in
    // it, which is all that can be had.
    if (!started && ::GetLastError() == ERROR_ACCESS_DENIED) {
      started = ::CreateProcessW(parts[0].c_str(), line.data(), nullptr, nullptr, FALSE, flags,
                                 nullptr, nullptr, &startup, &created);
    }
    if (!started) return make_error(last_system_error_text());
    ::CloseHandle(created.hThread);
    return std::unique_ptr<DetachedProcess>(
        std::make_unique<WindowsDetachedProcess>(OwnedHandle(created.hProcess)));
  }
};

}  // namespace

DetachedProcessStarter& system_detached_processes() {
  static WindowsDetachedProcessStarter* const starter = new WindowsDetachedProcessStarter;
  return *starter;
}

}  // namespace vantorine::platform
