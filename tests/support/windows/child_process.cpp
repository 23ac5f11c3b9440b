#include <windows.h>

#include <csignal>
#include <thread>

#include "platform/windows/system/wide_text.h"
#include "support/child_process.h"

namespace vantorine::testing {
namespace {

// One argument quoted the way CommandLineToArgvW and the C runtime split a command line:
// backslashes are literal unless they precede a quote.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring out = L"\"";
  for (auto it = argument.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != argument.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == argument.end()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(*it);
  }
  out.push_back(L'"');
  return out;
}

HANDLE process_handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

// The child gets a process group of its own, so that a console control event (Ctrl+Break) can
// be sent to it alone; its standard output is a pipe, its standard error the test's own.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  const std::wstring wide_program = platform::utf8_to_wide(program);
  std::wstring command_line = quoted(wide_program);
  for (const auto& argument : arguments)
    command_line += L" " + quoted(platform::utf8_to_wide(argument));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  const BOOL created =
      CreateProcessW(wide_program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info);
  CloseHandle(write_end);
  if (!created) {
    CloseHandle(read_end);
    return;
  }
  CloseHandle(info.hThread);
  pid_ = static_cast<pid_t>(info.dwProcessId);
  process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
  stdout_ = reinterpret_cast<std::intptr_t>(read_end);
}

ChildProcess::~ChildProcess() {
  if (process_ != 0) {
    if (!exit_) {
      TerminateProcess(process_handle(process_), 1);
      WaitForSingleObject(process_handle(process_), INFINITE);
    }
    CloseHandle(process_handle(process_));
  }
  if (stdout_ != 0) CloseHandle(reinterpret_cast<HANDLE>(stdout_));
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const HANDLE pipe = reinterpret_cast<HANDLE>(stdout_);
  for (;;) {
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      // Text-mode output ends its lines with CR LF.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (pipe == nullptr) return std::nullopt;
    // Anonymous pipes cannot wait with a time limit; the test polls.
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
    if (available == 0) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    char buffer[512];
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) return std::nullopt;
    pending_.append(buffer, got);
  }
}

// SIGINT and SIGTERM stand for the console's stop events: Ctrl+Break to the child's process
// group (Windows sends Ctrl+C to no group but the whole console). Anything else ends it hard.
bool ChildProcess::send_signal(int signal) {
  if (process_ == 0 || exit_) return false;
  if (signal == SIGINT || signal == SIGTERM) {
    return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_)) != 0;
  }
  return TerminateProcess(process_handle(process_), 1) != 0;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  if (exit_) return exit_;
  if (process_ == 0) return std::nullopt;
  if (WaitForSingleObject(process_handle(process_), static_cast<DWORD>(limit.count())) !=
      WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(process_handle(process_), &code);
  exit_ = static_cast<int>(code);
  return exit_;
}

}  // namespace vantorine::testing
