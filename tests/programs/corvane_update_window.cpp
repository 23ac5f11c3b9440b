// Plays the desktop program's window for the updater's end-to-end tests: it creates the online
// updater as the start-up does, installs the first update it is offered, and quits as soon as
// the status carries the restart request. Run from a fake release folder under the name
// "Corvane"; the update script starts it again after the installation.
//
// Environment: LOCALAPPDATA (the update folder's base), CORVANE_TEST_RECORD_DIR (where it
// appends its log "window-log"). A second start (after a failed installation brought the old
// program back) only logs the last installation's notice and exits.
//
// Like the real program it holds a lock file and a listening socket, neither close-on-exec, so
// that the test can see that the update helper inherits neither.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/own_process.h"
#include "updater/last_result.h"
#include "window_updater.h"

namespace fs = std::filesystem;

namespace {

fs::path record_dir() {
  const char* value = std::getenv("CORVANE_TEST_RECORD_DIR");
  return value != nullptr ? fs::path(value) : fs::temp_directory_path();
}

void log_line(const std::string& line) {
  std::ofstream(record_dir() / "window-log", std::ios::app) << line << "\n";
}

}  // namespace

int main() {
  const vantorine::Result<fs::path> found = vantorine::platform::current_program_path();
  if (!found) return 4;
  const fs::path program = *found;
  const char* local_value = std::getenv("LOCALAPPDATA");
  const std::optional<fs::path> local =
      local_value != nullptr ? std::optional<fs::path>(local_value) : std::nullopt;
  log_line("start pid=" + std::to_string(getpid()));
  const std::optional<std::string> notice = corvane::read_last_result(local);
  log_line("notice: " + notice.value_or("none"));
  const fs::path marker = program.parent_path() / ".window-started-before";
  if (fs::exists(marker)) {
    log_line("second start");
    return 0;
  }
  std::ofstream(marker) << "1";

  const int lock =
      ::open((program.parent_path() / ".instance-lock").c_str(), O_CREAT | O_RDWR, 0600);
  ::flock(lock, LOCK_EX);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::listen(listener, 8);
  log_line("held lock=" + std::to_string(lock) + " socket=" + std::to_string(listener));

  auto updater = corvane::testing::start_window_updater(found, local, notice);

  bool asked = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    const corvane::UpdateStatus status = updater->update_status();
    if (status.restart_requested) {
      log_line("restart requested");
      return 0;  // the window quits
    }
    if (const auto* failed = std::get_if<corvane::UpdateFailed>(&status.state)) {
      log_line("failed: " + failed->message);
      return 2;
    }
    if (std::holds_alternative<corvane::UpdateAvailable>(status.state) && !asked) {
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
