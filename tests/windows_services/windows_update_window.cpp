// Plays the desktop program's window for the Windows updater's Wine tests, as
// tests/programs/corvane_update_window.cpp does on Linux: it creates the online updater as the
// start-up does, installs the first update it is offered and quits as soon as the status
// carries the restart request. Run from a fake release folder as "Corvane.exe".
//
// Environment: LOCALAPPDATA (the update folder's base), CORVANE_TEST_RECORD_DIR (where it
// appends its log "window-log"), CORVANE_TEST_WINDOW_INSTALL ("0": only check and log the
// outcome, never install).
//
// Like the real program it holds the single-instance mutex and a listening socket; besides, it
// holds a file handle made inheritable on purpose and lists it, with the socket, in
// "inheritable-handles", so the update helper can tell whether it inherited any of them.
#include <winsock2.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "platform/own_process.h"
#include "platform/single_instance.h"
#include "platform/user_folders.h"
#include "programs/window_updater.h"
#include "updater/last_result.h"

namespace fs = std::filesystem;

namespace {

fs::path record_dir() {
  wchar_t value[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"CORVANE_TEST_RECORD_DIR", value, MAX_PATH);
  return fs::path(std::wstring(value, length < MAX_PATH ? length : 0));
}

void log_line(const std::string& line) {
  std::ofstream(record_dir() / "window-log", std::ios::app | std::ios::binary) << line << "\n";
}

std::string state_text(const corvane::UpdateState& state) {
  if (std::holds_alternative<corvane::UpdateUpToDate>(state)) return "up to date";
  if (const auto* available = std::get_if<corvane::UpdateAvailable>(&state)) {
    return "available " + available->version +
           " size=" + (available->size ? std::to_string(*available->size) : "none");
  }
  if (const auto* failed = std::get_if<corvane::UpdateFailed>(&state)) {
    return "failed: " + failed->message;
  }
  return "";
}

}  // namespace

int main() {
  const vantorine::Result<fs::path> found = vantorine::platform::current_program_path();
  if (!found) return 4;
  const std::optional<fs::path> local = vantorine::platform::local_app_data_folder();
  log_line("start pid=" + std::to_string(::GetCurrentProcessId()));
  const std::optional<std::string> notice = corvane::read_last_result(local);
  log_line("notice: " + notice.value_or("none"));

  const vantorine::platform::SingleInstance instance = vantorine::platform::claim_single_instance();
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE marker =
      ::CreateFileW((record_dir() / "inheritable-marker").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                    &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  WSADATA winsock{};
  ::WSAStartup(MAKEWORD(2, 2), &winsock);
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::listen(listener, 8);
  sockaddr_in bound{};
  int bound_size = sizeof bound;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &bound_size);
  std::ofstream(record_dir() / "inheritable-handles", std::ios::binary)
      << "file " << reinterpret_cast<std::uintptr_t>(marker) << " 0\nsocket "
      << static_cast<std::uintptr_t>(listener) << " " << ntohs(bound.sin_port) << "\n";
  log_line(std::string("instance ") +
           (instance.outcome == vantorine::platform::SingleInstanceOutcome::Acquired ? "acquired"
                                                                                     : "other"));

  auto updater = corvane::testing::start_window_updater(found, local, notice);

  const bool install =
      vantorine::platform::system_environment().variable("CORVANE_TEST_WINDOW_INSTALL") != "0";
  bool asked = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < give_up) {
    const corvane::UpdateStatus status = updater->update_status();
    if (status.restart_requested) {
      log_line("restart requested");
      return 0;  // the window quits
    }
    if (const std::string text = state_text(status.state); !text.empty() && (!install || !asked)) {
      log_line(text);
      if (!install || std::holds_alternative<corvane::UpdateFailed>(status.state) ||
          std::holds_alternative<corvane::UpdateUpToDate>(status.state)) {
        return 0;
      }
    }
    if (const auto* failed = std::get_if<corvane::UpdateFailed>(&status.state); failed && asked) {
      log_line("failed: " + failed->message);
      return 2;
    }
    if (std::holds_alternative<corvane::UpdateAvailable>(status.state) && install && !asked) {
      asked = true;
      if (vantorine::Status accepted = updater->request_install_update(); !accepted) {
        log_line("refused: " + accepted.error_text());
        return 2;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  log_line("gave up");
  return 3;
}
