// Placed at System32\WindowsPowerShell\v1.0\powershell.exe of a Wine prefix (which has no
// PowerShell), it plays the update script's side of the hand-over: it records how it was
// started, takes hold of the program by the plan's "parentPid", writes the ready file and
// waits for the program to exit.
//
// Records into %CORVANE_TEST_RECORD_DIR% (the program's environment, which the helper
// inherits): powershell-command-line (the command line as UTF-8), powershell-inherited ("none",
// or which of the program's marked handles this process holds), powershell-parent ("exited"
// once the program has ended within 60 s, else "running"; "no process" when it was not found).
#include <winsock2.h>

#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::wstring record_dir() {
  wchar_t value[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"CORVANE_TEST_RECORD_DIR", value, MAX_PATH);
  return std::wstring(value, length < MAX_PATH ? length : 0);
}

void record(const wchar_t* name, const std::string& text) {
  std::ofstream(std::filesystem::path(record_dir()) / name, std::ios::binary) << text;
}

std::string read_file(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether `handle` is, in this process, the program's marker file.
bool is_marker_file(HANDLE handle) {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetFinalPathNameByHandleW(handle, path, MAX_PATH, 0);
  return length > 0 && length < MAX_PATH &&
         std::wstring(path, length).find(L"inheritable-marker") != std::wstring::npos;
}

// Whether `handle` is, in this process, the program's listening socket on `port`.
bool is_listening_socket(HANDLE handle, unsigned port) {
  WSADATA winsock{};
  ::WSAStartup(MAKEWORD(2, 2), &winsock);
  sockaddr_in bound{};
  int size = sizeof bound;
  const SOCKET socket = reinterpret_cast<SOCKET>(handle);
  return ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &size) == 0 &&
         bound.sin_family == AF_INET && ntohs(bound.sin_port) == port;
}

// The program writes "<name> <handle value> <port>" lines for handles it made inheritable on
// purpose. A handle value alone may name one of this process's own handles; it counts as
// inherited only when it names the same object here.
std::string inherited_handles() {
  std::istringstream marks(read_file(record_dir() + L"\\inheritable-handles"));
  std::string found;
  for (std::string name, value, port; marks >> name >> value >> port;) {
    const HANDLE handle = reinterpret_cast<HANDLE>(std::stoull(value));
    const bool same =
        name == "file" ? is_marker_file(handle) : is_listening_socket(handle, std::stoul(port));
    if (same) found += (found.empty() ? "" : " ") + name;
  }
  return found.empty() ? "none" : found;
}

}  // namespace

int wmain() {
  record(L"powershell-command-line", utf8(::GetCommandLineW()));
  record(L"powershell-inherited", inherited_handles());

  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::wstring plan_path;
  for (int i = 1; i + 1 < count; ++i) {
    if (std::wstring(arguments[i]) == L"-PlanPath") plan_path = arguments[i + 1];
  }
  ::LocalFree(arguments);
  const nlohmann::json plan = nlohmann::json::parse(read_file(plan_path), nullptr, false);
  if (!plan.is_object()) return 1;

  const HANDLE program =
      ::OpenProcess(SYNCHRONIZE, FALSE, plan.value("parentPid", std::uint32_t{0}));
  if (program == nullptr) {
    record(L"powershell-parent", "no process");
    return 1;
  }
  std::ofstream(std::filesystem::path(wide(plan.value("readyFile", std::string()))),
                std::ios::binary)
      << "ready";
  const bool exited = ::WaitForSingleObject(program, 60'000) == WAIT_OBJECT_0;
  record(L"powershell-parent", exited ? "exited" : "running");
  ::CloseHandle(program);
  return 0;
}
