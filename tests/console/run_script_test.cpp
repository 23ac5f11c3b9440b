// scripts/run as an owner uses it without an X display: it starts a private Xvfb and the console
// host, and a stop signal to the script (a service manager's SIGTERM, a Ctrl+C's SIGINT) ends
// both, leaving no process behind and the port closed. The host built for the tests stands in
// for the release build, so the script neither installs nor builds anything here.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/http_client.h"
#include "support/test_paths.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct ProcessInfo {
  pid_t pid = 0;
  std::string name;
};

// The fields of /proc/<pid>/stat that matter here: the name, the state and the parent.
struct ProcessStat {
  std::string name;
  char state = '?';
  pid_t parent = 0;
};

std::optional<ProcessStat> read_stat(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) {
    return std::nullopt;
  }
  ProcessStat stat;
  stat.name = text.substr(open + 1, close - open - 1);
  stat.state = text[close + 2];
  stat.parent = static_cast<pid_t>(std::stol(text.substr(close + 4)));
  return stat;
}

// Every process below `root` (children, their children, ...).
std::vector<ProcessInfo> descendants(pid_t root) {
  std::vector<std::pair<pid_t, ProcessStat>> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (auto stat = read_stat(pid)) all.emplace_back(pid, *stat);
  }
  std::vector<ProcessInfo> found;
  std::vector<pid_t> parents{root};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    for (const auto& [pid, stat] : all) {
      if (stat.parent != parent) continue;
      found.push_back({pid, stat.name});
      parents.push_back(pid);
    }
  }
  return found;
}

// Gone: no such process any more, or another program under a reused number, or a zombie.
bool gone(const ProcessInfo& process) {
  auto stat = read_stat(process.pid);
  return !stat || stat->name != process.name || stat->state == 'Z';
}

// scripts/run without an X display, with the test build's host and these host arguments.
std::unique_ptr<testing::ChildProcess> start_script(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {
      "-u",
      "DISPLAY",
      "-u",
      "XAUTHORITY",
      "VANTORINE_RUN_PREBUILT_HOST=" + testing::bin_path("vantorine-windows"),
      "bash",
      testing::source_path("scripts/run")};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return std::make_unique<testing::ChildProcess>("/usr/bin/env", command);
}

// Checks that every process is gone; ends those that are not, so that a failing test leaves
// nothing behind either.
void expect_all_gone(const std::vector<ProcessInfo>& processes) {
  for (const ProcessInfo& process : processes) {
    if (gone(process)) continue;
    ADD_FAILURE() << process.name << " (" << process.pid << ") was left running";
    kill(process.pid, SIGKILL);
  }
}

class RunScript : public ::testing::TestWithParam<int> {};

TEST_P(RunScript, AStopSignalEndsTheHostAndItsPrivateXvfb) {
  const int stop_signal = GetParam();
  auto started_script = start_script({"--port", "0", "--password", "correct-horse"});
  testing::ChildProcess& script = *started_script;
  ASSERT_TRUE(script.started());

  // The banner names the port the host bound.
  const std::string prefix = "Browser: http://127.0.0.1:";
  std::optional<std::uint16_t> port;
  std::vector<std::string> seen;
  while (!port) {
    auto line = script.read_line(30s);
    ASSERT_TRUE(line.has_value()) << "no banner; printed so far: "
                                  << ::testing::PrintToString(seen);
    seen.push_back(*line);
    if (line->rfind(prefix, 0) == 0) {
      port = static_cast<std::uint16_t>(std::stoul(line->substr(prefix.size())));
    }
  }
  ASSERT_TRUE(testing::http_request(*port, {.target = "/nothing"}).has_value());

  const std::vector<ProcessInfo> started = descendants(script.pid());
  auto named = [&](const std::string& prefix_of_name) {
    return std::count_if(started.begin(), started.end(), [&](const ProcessInfo& process) {
      return process.name.rfind(prefix_of_name, 0) == 0;
    });
  };
  EXPECT_EQ(named("Xvfb"), 1) << "a private Xvfb runs below the script";
  EXPECT_EQ(named("vantorine-windo"), 1) << "the host runs below the script";

  ASSERT_TRUE(script.send_signal(stop_signal));
  const auto exit_code = script.wait_exit(20s);
  EXPECT_TRUE(exit_code.has_value()) << "the script still runs after the signal";
  EXPECT_EQ(exit_code.value_or(0), 128 + stop_signal);
  started_script.reset();  // a script that still runs is killed here

  expect_all_gone(started);
  testing::HttpClient after(*port);
  EXPECT_FALSE(after.connected()) << "the host's port still accepts connections";
}

TEST(RunScriptEnd, AHostThatEndsByItselfTakesTheXvfbWithItAndGivesItsExitCode) {
  // The start fails after the banner would have been written: the frame rate is refused.
  auto script = start_script({"--port", "0", "--password", "correct-horse", "--fps", "0"});
  ASSERT_TRUE(script->started());
  auto line = script->read_line(30s);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, "no X display: starting a private Xvfb desktop");
  // The processes below the script, seen while they run (the host may already have ended).
  std::vector<ProcessInfo> started;
  const auto deadline = Clock::now() + 10s;
  std::optional<int> exit_code;
  while (!exit_code && Clock::now() < deadline) {
    for (const ProcessInfo& process : descendants(script->pid())) {
      if (std::none_of(started.begin(), started.end(),
                       [&](const ProcessInfo& known) { return known.pid == process.pid; })) {
        started.push_back(process);
      }
    }
    exit_code = script->wait_exit(1ms);
  }
  ASSERT_TRUE(exit_code.has_value()) << "the script still runs after its host ended";
  EXPECT_EQ(*exit_code, 1);
  EXPECT_TRUE(std::any_of(started.begin(), started.end(),
                          [](const ProcessInfo& process) { return process.name == "Xvfb"; }));
  expect_all_gone(started);
}

INSTANTIATE_TEST_SUITE_P(Signals, RunScript, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Term" : "Int");
                         });

}  // namespace
}  // namespace vantorine
