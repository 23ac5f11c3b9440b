// Drives the desktop program's Windows services the way the program does, for the Wine tests
// (tests/platform/windows/system/desktop-services.sh): the protected password and the tunnel
// agent, whose own answers the window does not show. Every result goes to the standard output,
// one "key: value" line each.
//
//   settings-save <password>   a sharing start's preferences, password remembered
//   settings-load              the start-up's reading; and the stored password unprotected
//   agent stop|hold            the tunnel agent launched as sharing launches it (with
//                              CORVANE_AGENT_PATH and CORVANE_NODE set by the caller); "stop"
//                              stops it as sharing stops, "hold" waits to be killed
//   alive <pid>...             "alive" or "gone" for each process id
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_process/agent_process.h"
#include "native/system_services.h"
#include "platform/program_start.h"
#include "platform/secret_protector.h"
#include "settings/settings_file.h"

namespace {

using namespace std::chrono_literals;

void say(const std::string& key, const std::string& value) {
  std::printf("%s: %s\n", key.c_str(), value.c_str());
  std::fflush(stdout);
}

int settings_save(const std::string& password) {
  const auto path = corvane::settings_path();
  if (!path) return 2;
  auto preferences = corvane::start_preferences({"auto", 30, true, password},
                                                vantorine::platform::user_secret_protector());
  if (!preferences) {
    say("save", preferences.error_text());
    return 1;
  }
  const vantorine::Status written = corvane::write_settings(*path, *preferences);
  say("save", written ? "ok" : written.error_text());
  return written ? 0 : 1;
}

int settings_load() {
  const auto path = corvane::settings_path();
  if (!path) return 2;
  const std::optional<nlohmann::json> file = corvane::read_settings(*path);
  const corvane::SavedPreferences saved =
      corvane::saved_preferences(file, vantorine::platform::user_secret_protector());
  say("remember", saved.remember_password ? "true" : "false");
  say("password", saved.password);
  // The protected bytes as the file holds them, handed to the protection as the start-up does.
  std::string hex;
  if (file && file->is_object() && (*file)["protectedPassword"].is_string()) {
    hex = (*file)["protectedPassword"].get<std::string>();
  }
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  auto plain = corvane::protect_password(bytes, true);
  say("unprotect", plain ? "ok" : plain.error_text());
  return 0;
}

bool is_alive(DWORD pid) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

// Waits up to `limit` for the process to end.
bool ends_within(DWORD pid, std::chrono::milliseconds limit) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  const bool ended =
      ::WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

std::string recorded(const char* name) {
  char folder[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableA("CORVANE_TEST_RECORD_DIR", folder, MAX_PATH);
  std::ifstream in(std::filesystem::path(std::string(folder, length)) / name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int agent(const std::string& mode) {
  auto launched = corvane::launch_tunnel_agent("Probe-Pass-2468", 8787,
                                               corvane::system_agent_launch_services());
  if (!launched) {
    say("launch", launched.error_text());
    return 1;
  }
  corvane::AgentProcess agent = std::move(*launched);
  // The status line and the error line, or give up after 20 s.
  corvane::AgentStatus status;
  for (int i = 0; i < 400; ++i) {
    status = agent.status()->copy();
    if (status.online && status.error) break;
    std::this_thread::sleep_for(50ms);
  }
  say("online", status.online ? "true" : "false");
  say("device", status.device.value_or("none"));
  say("message", status.message);
  say("error", status.error.value_or("none"));
  std::string child;
  for (int i = 0; i < 200 && child.empty(); ++i) {
    child = recorded("child-pid");
    if (child.empty()) std::this_thread::sleep_for(50ms);
  }
  const DWORD agent_pid = static_cast<DWORD>(std::stoul("0" + recorded("agent-pid")));
  const DWORD child_pid = static_cast<DWORD>(std::stoul("0" + child));
  say("agent-before", is_alive(agent_pid) ? "alive" : "gone");
  say("child-before", is_alive(child_pid) ? "alive" : "gone");
  if (mode == "hold") {
    say("holding", "yes");
    ::Sleep(INFINITE);
  }
  const auto began = std::chrono::steady_clock::now();
  corvane::stop_agent_process(agent);
  say("stop-returned", "yes");
  say("agent-after", ends_within(agent_pid, 0ms) ? "gone" : "alive");
  say("child-after", ends_within(child_pid, 5000ms) ? "gone" : "alive");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  say("stop-ms", std::to_string(took.count()));
  return 0;
}

int alive(const std::vector<std::string>& arguments) {
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    const DWORD pid = static_cast<DWORD>(std::stoul(arguments[i]));
    say(arguments[i], ends_within(pid, 5000ms) ? "gone" : "alive");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = vantorine::platform::program_arguments(argc, argv);
  const std::string command = arguments.size() > 1 ? arguments[1] : "";
  if (command == "settings-save" && arguments.size() == 3) return settings_save(arguments[2]);
  if (command == "settings-load") return settings_load();
  if (command == "agent" && arguments.size() == 3) return agent(arguments[2]);
  if (command == "alive") return alive(arguments);
  std::fputs(
      "usage: windows-services-probe settings-save <password> | settings-load | "
      "agent stop|hold | alive <pid>...\n",
      stderr);
  return 2;
}
