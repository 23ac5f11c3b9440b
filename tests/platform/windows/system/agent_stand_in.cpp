// Stands in for the Node runtime that runs the tunnel agent (Node does not run under Wine): the
// desktop program starts it as it would start node.exe with the agent's entry file. It records
// what it was given, prints a status line and an error line, starts a child of its own and
// then waits to be ended.
//
//   agent-stand-in.exe <entry file>   the agent; records into %CORVANE_TEST_RECORD_DIR%
//   agent-stand-in.exe --child        the agent's child: only waits
//
// Records (one file each): agent-pid, child-pid, agent-arguments (the entry file),
// agent-folder (the current folder), agent-environment (the rows the agent is told about).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD length = ::GetEnvironmentVariableW(name, value, 4096);
  if (length == 0 || length >= 4096) return L"<unset>";
  return std::wstring(value, length);
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

void record(const std::string& name, const std::string& text) {
  std::ofstream(std::filesystem::path(variable(L"CORVANE_TEST_RECORD_DIR")) / name,
                std::ios::binary)
      << text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wcscmp(argv[1], L"--child") == 0) {
    ::Sleep(INFINITE);
    return 0;
  }
  if (argc != 2) return 2;
  record("agent-pid", std::to_string(::GetCurrentProcessId()));
  record("agent-arguments", utf8(argv[1]));
  wchar_t folder[MAX_PATH];
  record("agent-folder", utf8(std::wstring(folder, ::GetCurrentDirectoryW(MAX_PATH, folder))));
  std::string environment;
  for (const wchar_t* name : {L"CORVANE_GUI", L"ACCESS_PASSWORD", L"LOCAL_PORT", L"LOCAL_HOST",
                              L"RELAY_URL", L"NODE_OPTIONS", L"DEVICE_ID"}) {
    environment += utf8(name) + "=" + utf8(variable(name)) + "\n";
  }
  record("agent-environment", environment);

  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --child";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &child)) {
    return 3;
  }
  record("child-pid", std::to_string(child.dwProcessId));
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);

  std::fputs("CORVANE_STATUS {\"online\":true,\"device\":\"12345678\",\"message\":\"ok\"}\r\n",
             stdout);
  std::fflush(stdout);
  // The two outputs are read by two threads, and a status line without "error" clears the
  // error: the error line comes well after the status line, so that it is the one that stays.
  ::Sleep(1000);
  std::fputs("Error: EPERM: operation not permitted\n", stderr);
  std::fflush(stderr);
  ::Sleep(INFINITE);
  return 0;
}
