// Placed at System32\WindowsPowerShell\v1.0\powershell.exe of a Wine prefix (which has no
// PowerShell), it plays the update script's side of the hand-over: it records how it was
// started, takes hold of the program by the plan's "parentPid", writes the ready file and
// waits for the program to exit.
//
// Records into %CORVANE_TEST_RECORD_DIR% (the program's environment, which the helper
// inherits): powershell-command-line (the command line as UTF-8), powershell-inherited ("none",
// or which of the program's objects named in "program-objects" this process holds),
// powershell-parent-program (the program file of the process that "parentPid" names),
// powershell-parent ("exited" once the program has ended within 60 s, else "running"; "no
// process" when it was not found).
#include <winsock2.h>

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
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

// Upper-case form of a Windows path, which compares without regard to letter case.
std::wstring folded(std::wstring path) {
  if (!path.empty()) ::CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  return path;
}

// The file `handle` names in this process, as a DOS path without the "\\?\" prefix; empty for
// anything but an open disk file.
std::wstring open_file_path(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) return {};
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetFinalPathNameByHandleW(handle, path, MAX_PATH, 0);
  if (length == 0 || length >= MAX_PATH) return {};
  std::wstring found(path, length);
  if (found.rfind(L"\\\\?\\", 0) == 0) found.erase(0, 4);
  return found;
}

// The local TCP port `handle` is bound to when it is a socket in this process, else 0.
unsigned socket_port(HANDLE handle) {
  sockaddr_in bound{};
  int size = sizeof bound;
  const SOCKET socket = reinterpret_cast<SOCKET>(handle);
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &size) != 0) return 0;
  return bound.sin_family == AF_INET ? ntohs(bound.sin_port) : 0;
}

// The test names the program's objects in "program-objects", one a line: "socket <port>" (its
// listening socket) or "file <folder>" (files it may hold open inside that folder). An
// inherited handle keeps the value it had in the program, which is not known here, so every
// value up to 0x10000 (far more handles than the program holds) is looked at.
std::string inherited_objects() {
  std::istringstream lines(read_file(record_dir() + L"\\program-objects"));
  std::vector<unsigned> ports;
  std::vector<std::wstring> folders;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("socket ", 0) == 0) ports.push_back(std::stoul(line.substr(7)));
    if (line.rfind("file ", 0) == 0) folders.push_back(folded(wide(line.substr(5))) + L"\\");
  }
  WSADATA winsock{};
  ::WSAStartup(MAKEWORD(2, 2), &winsock);
  std::string found;
  const auto add = [&found](const std::string& what) {
    found += (found.empty() ? "" : " ") + what;
  };
  for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
    const HANDLE handle = reinterpret_cast<HANDLE>(value);
    if (const std::wstring path = open_file_path(handle); !path.empty()) {
      for (const std::wstring& folder : folders) {
        if (folded(path).rfind(folder, 0) == 0) add("file " + utf8(path));
      }
      continue;
    }
    if (const unsigned port = socket_port(handle); port != 0) {
      for (const unsigned listed : ports) {
        if (port == listed) add("socket " + std::to_string(port));
      }
    }
  }
  return found.empty() ? "none" : found;
}

// The program file of process `process`, as UTF-8.
std::string program_file(HANDLE process) {
  wchar_t path[MAX_PATH];
  DWORD length = MAX_PATH;
  if (!::QueryFullProcessImageNameW(process, 0, path, &length)) return "unknown";
  return utf8(std::wstring(path, length));
}

}  // namespace

int wmain() {
  record(L"powershell-command-line", utf8(::GetCommandLineW()));
  record(L"powershell-inherited", inherited_objects());

  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::wstring plan_path;
  for (int i = 1; i + 1 < count; ++i) {
    if (std::wstring(arguments[i]) == L"-PlanPath") plan_path = arguments[i + 1];
  }
  ::LocalFree(arguments);
  const nlohmann::json plan = nlohmann::json::parse(read_file(plan_path), nullptr, false);
  if (!plan.is_object()) return 1;

  const HANDLE program = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                       plan.value("parentPid", std::uint32_t{0}));
  if (program == nullptr) {
    record(L"powershell-parent", "no process");
    return 1;
  }
  record(L"powershell-parent-program", program_file(program));
  std::ofstream(std::filesystem::path(wide(plan.value("readyFile", std::string()))),
                std::ios::binary)
      << "ready";
  const bool exited = ::WaitForSingleObject(program, 60'000) == WAIT_OBJECT_0;
  record(L"powershell-parent", exited ? "exited" : "running");
  ::CloseHandle(program);
  return 0;
}
