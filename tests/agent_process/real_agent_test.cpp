// The tunnel agent started for real: the fake agent script (fake_agent.js) run by the node on
// PATH reports what it was given, and the tests check the processes the way a user would meet
// them: what runs, with which handles, and that nothing is left after a stop or a crash.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "agent_process/agent_process.h"
#include "platform/child_process.h"
#include "platform/doubles/fake_process_surroundings.h"
#include "platform/process_surroundings.h"
#include "platform/threads.h"
#include "support/child_process.h"
#include "support/test_paths.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantorine::platform::FakeProcessSurroundings;
using vantorine::platform::ProcessSurroundings;

// The error text launch_tunnel_agent returns when no runtime can be started;
// RuntimeNamesAreResolvedAsAShellWould compares the whole text for every case that must fail.
const std::string kNotStarted =
    "无法启动隧道 agent：请重新安装含 Node 运行时的完整 Windows 安装包；开发环境可设置 "
    "CORVANE_NODE";

// A fresh private folder under the system temporary directory, removed with all its contents when
// the fixture ends, so one test's app tree and report never reach another test.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the trailing six X characters in place, which is why the pattern is a
    // modifiable std::string passed through data() rather than a literal.
    std::string pattern = (fs::temp_directory_path() / "corvane-agent-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // The error_code overload of remove_all keeps a failed cleanup from throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// This program's real environment and real files, with variables the test adds and folders the
// test chooses.
class TestSurroundings final : public ProcessSurroundings {
 public:
  // Copies the real environment into the fake one, splitting each row at its first '=' so a value
  // that itself contains '=' stays whole; rows without any '=' are dropped.
  TestSurroundings() {
    for (const auto& row : vantorine::platform::system_surroundings().environment_rows()) {
      auto equals = row.find('=');
      if (equals != std::string::npos)
        environment_.set_variable(row.substr(0, equals), row.substr(equals + 1));
    }
    // Removes the three CORVANE variables so a developer's own settings cannot steer which agent,
    // runtime or relay is chosen; a test that needs one sets it with set().
    for (const char* name : {"CORVANE_AGENT_PATH", "CORVANE_NODE", "CORVANE_SIGNAL_URL"})
      environment_.unset_variable(name);
  }
  void set(const std::string& name, std::string value) {
    environment_.set_variable(name, std::move(value));
  }
  // Public so the fixture can point them into the temporary tree; the overrides below return them
  // unchanged.
  fs::path program_folder_;
  fs::path current_folder_;

  std::optional<std::string> variable(std::string_view name) const override {
    return environment_.variable(name);
  }
  std::vector<std::string> environment_rows() const override {
    return environment_.environment_rows();
  }
  std::optional<fs::path> program_folder() const override { return program_folder_; }
  std::optional<fs::path> current_folder() const override { return current_folder_; }
  // File checks go to the real file system, because the agent script and runtimes the tests lay
  // out are real files.
  bool is_file(const fs::path& path) const override {
    return vantorine::platform::system_surroundings().is_file(path);
  }

 private:
  FakeProcessSurroundings environment_;
};

// Missing parent folders are created first; the temporary stream closes at the end of the
// statement, so the file is complete when the function returns.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Gives an empty string when the file cannot be opened; process_info relies on this to treat a
// vanished /proc entry as an absent process.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path fake_agent_source() {
  return vantorine::testing::source_path("tests/agent_process/fake_agent.js");
}

// The condition is tested before the deadline, so it runs at least once and a success found at the
// deadline still counts; with a 1 s limit that is about 200 polls 5 ms apart.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

// Gives nullopt if the fake agent writes no report within 20 s; otherwise the report's text is
// parsed as JSON.
std::optional<nlohmann::json> wait_for_report(const fs::path& path) {
  if (!eventually([&] { return fs::exists(path); }, 20s)) return std::nullopt;
  return nlohmann::json::parse(read_file(path));
}

// The state letter, parent, process group and session of a process, or absent when it no longer
// exists.
struct ProcessInfo {
  // Filled in the order /proc/<pid>/stat lists them after the command name: state letter, parent
  // pid, process group id, session id.
  char state;
  long parent;
  long group;
  long session;
};
// A stat line reads "pid (comm) state ppid pgrp session ..."; the command name may hold spaces or
// ')', so parsing starts after the last ')' and skips it and the following space. For "42 (node) S
// 1 42 42 ..." this gives state 'S', parent 1, group 42, session 42.
std::optional<ProcessInfo> process_info(const fs::path& stat_file) {
  std::string stat = read_file(stat_file);
  auto close = stat.rfind(')');
  // Empty text means the process was gone by the time its stat file was read.
  if (stat.empty() || close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 2));
  ProcessInfo info{};
  rest >> info.state >> info.parent >> info.group >> info.session;
  return info;
}

std::optional<ProcessInfo> process_info(long pid) {
  return process_info("/proc/" + std::to_string(pid) + "/stat");
}

// A zombie counts as gone: it runs nothing and holds no memory or handle, and whether it is
// reaped is up to the process that inherited it.
bool alive(long pid) {
  auto info = process_info(pid);
  // 'X' marks a process already being torn down, which likewise runs nothing.
  return info && info->state != 'Z' && info->state != 'X';
}

// Scans every pid entry of /proc for live members of the group; with the error_code form an error
// ends the scan without throwing, and a process that vanishes mid-scan is skipped because
// process_info finds nothing.
std::vector<long> living_members_of_group(long group) {
  std::vector<long> members;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Skips /proc entries that are not pids, such as self or sys.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto info = process_info(entry.path() / "stat");
    if (info && info->group == group && info->state != 'Z' && info->state != 'X')
      members.push_back(std::stol(name));
  }
  return members;
}

// Checks each PATH folder in order, as a shell would, and returns the first executable named node;
// an empty PATH element yields "node" relative to the current folder.
std::optional<std::string> node_on_path() {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    fs::path candidate = fs::path(folder) / "node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// Lays out a fake installation: app/bin as the program folder, the fake agent copied to
// app/host-agent/agent.js, and FAKE_AGENT_REPORT naming the file where the script writes what it
// saw. Every test is skipped when no node is on PATH, since the fake agent is a script for it.
struct RealAgent : ::testing::Test {
  void SetUp() override {
    if (!node_on_path()) GTEST_SKIP() << "node is not on PATH";
    app = temp.path() / "app";
    script = app / "host-agent" / "agent.js";
    fs::create_directories(app / "bin");
    fs::create_directories(script.parent_path());
    fs::copy_file(fake_agent_source(), script.parent_path() / "agent.js",
                  fs::copy_options::overwrite_existing);
    surroundings.program_folder_ = app / "bin";
    surroundings.current_folder_ = temp.path();
    report = temp.path() / "report.json";
    surroundings.set("FAKE_AGENT_REPORT", report.string());
  }
  // Only the surroundings are controlled; child processes and threads are the system's own.
  AgentLaunchServices services() {
    return {surroundings, vantorine::platform::system_child_processes(),
            vantorine::platform::system_threads()};
  }
  // The password given here must come back as the agent's ACCESS_PASSWORD, replacing any value
  // already in the environment; a port of 0 must reach it unchanged as LOCAL_PORT.
  vantorine::Result<AgentProcess> launch(std::uint16_t port = 8787) {
    return launch_tunnel_agent("Secret-Pass-42", port, services());
  }

  TempFolder temp;
  fs::path app;
  fs::path script;
  fs::path report;
  TestSurroundings surroundings;
};

// Each handle is opened without close-on-exec and kept open during the launch, so an inherited
// copy would show in the agent's report as a descriptor with the same target.
TEST_F(RealAgent, SeesItsCommandFolderEnvironmentAndNoInheritedHandle) {
  // Handles this program holds without close-on-exec, as a careless library might: a listening
  // socket and a locked file. Neither may reach the agent.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zero-initialised sin_port lets the kernel choose a free loopback port, so the test cannot
  // collide with another listener.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  struct stat socket_info {};
  // The socket's inode names it in /proc descriptor links as "socket:[inode]", which the check
  // below builds to recognise it among the agent's descriptors.
  ASSERT_EQ(::fstat(listener, &socket_info), 0);
  const fs::path lock_path = temp.path() / "Corvane.SingleInstance.lock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  // LOCK_NB makes the lock attempt fail at once instead of blocking.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  surroundings.set("NODE_OPTIONS", "--no-warnings");
  surroundings.set("NODE_PATH", "/tmp");
  surroundings.set("DEVICE_CODE", "12345678");
  surroundings.set("DEVICE_ID", "device");
  surroundings.set("ACCESS_PASSWORD", "stale");
  surroundings.set("KEPT_BY_HOST", "yes");
  surroundings.set("CORVANE_SIGNAL_URL", "wss://relay.test/p2p/signal");
  // The handles are closed only after the launch, because inheritance is decided when the agent
  // starts.
  auto agent = launch(0);
  ::close(listener);
  ::close(lock);
  ASSERT_TRUE(agent) << agent.error_text();
  auto seen = wait_for_report(report);
  ASSERT_TRUE(seen);

  // The agent sees only its script as argument and runs in the script's own folder, not the folder
  // the launcher was started in.
  EXPECT_EQ((*seen)["argv"], nlohmann::json::array({script.string()}));
  EXPECT_EQ((*seen)["cwd"], script.parent_path().string());
  const auto& environment = (*seen)["environment"];
  EXPECT_EQ(environment["CORVANE_GUI"], "1");
  EXPECT_EQ(environment["ACCESS_PASSWORD"], "Secret-Pass-42");
  EXPECT_EQ(environment["LOCAL_PORT"], "0");
  EXPECT_EQ(environment["LOCAL_HOST"], "127.0.0.1");
  EXPECT_EQ(environment["RELAY_URL"], "wss://relay.test/p2p/signal");
  EXPECT_EQ(environment["KEPT_BY_HOST"], "yes");
  // The host's node and device variables must not reach the agent, while an unrelated one such as
  // KEPT_BY_HOST passes through.
  for (const char* removed : {"NODE_OPTIONS", "NODE_PATH", "DEVICE_CODE", "DEVICE_ID"})
    EXPECT_TRUE(environment[removed].is_null()) << removed;

  const std::string our_socket = "socket:[" + std::to_string(socket_info.st_ino) + "]";
  bool saw_input = false;
  for (const auto& descriptor : (*seen)["descriptors"]) {
    const std::string target = descriptor["target"];
    const int fd = descriptor["fd"];
    EXPECT_NE(target, our_socket) << "fd " << fd;
    EXPECT_NE(target, lock_path.string()) << "fd " << fd;
    // Standard input must be /dev/null and standard output and error pipes, so the program reads
    // what the agent writes and the agent cannot read from the terminal.
    if (fd == 0) {
      saw_input = true;
      EXPECT_EQ(target, "/dev/null");
    }
    if (fd == 1 || fd == 2) {
      EXPECT_EQ(target.rfind("pipe:", 0), 0u) << "fd " << fd;
    }
  }
  EXPECT_TRUE(saw_input);
  // The agent runs in a process group of its own, not in this program's.
  EXPECT_NE((*seen)["group"].get<long>(), static_cast<long>(::getpgrp()));
}

// The status line follows an ordinary line in the same write and ends in "\r\n"; the check passes
// only if it is still recognised and parsed into online, device and message.
TEST_F(RealAgent, StatusLinesOfTheRunningAgentReachTheStatus) {
  surroundings.set(
      "FAKE_AGENT_LINES",
      R"([{"stream":"out","text":"starting\nCORVANE_STATUS {\"online\":true,\"device\":\"20261212\",\"message\":\"已注册\"}\r\n"}])");
  auto agent = launch();
  ASSERT_TRUE(agent) << agent.error_text();
  EXPECT_TRUE(eventually(
      [&] {
        auto status = agent->status_copy();
        return status.online && status.device == "20261212" && status.message == "已注册";
      },
      20s));
}

// With FAKE_AGENT_EXIT set, each launch is expected to end on its own; its status must turn
// offline with the error matching what the agent printed, a generic one for silence and a
// permissions one for an EACCES line on standard error.
TEST_F(RealAgent, AgentThatExitsIsMarkedExitedKeepingItsError) {
  const struct {
    const char* name;
    std::string lines;
    std::string error;
  } cases[] = {
      {"exit without an error", "[]", "隧道 agent 已退出"},
      {"exit after a permission error",
       R"([{"stream":"err","text":"Error: EACCES: permission denied\n"}])",
       "隧道组件或设备身份目录不可访问，请检查当前用户权限和安全软件"},
  };
  surroundings.set("FAKE_AGENT_EXIT", "1");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    surroundings.set("FAKE_AGENT_LINES", test.lines);
    // Each case's launch replaces the previous case's agent; FAKE_AGENT_LINES is reset per case
    // while the exit setting stays.
    auto agent = launch();
    ASSERT_TRUE(agent) << agent.error_text();
    EXPECT_TRUE(eventually(
        [&] {
          auto status = agent->status_copy();
          return !status.online && status.error == test.error;
        },
        20s));
  }
}

// agent.js becomes a script that exits with code 3 and writes no report, and the fake agent moves
// to launch.js; a report naming launch.js shows that launch.js was run instead.
TEST_F(RealAgent, LaunchScriptBesideAgentJsIsRun) {
  fs::rename(script, script.parent_path() / "launch.js");
  write_file(script, "process.exit(3);\n");
  auto agent = launch();
  ASSERT_TRUE(agent) << agent.error_text();
  auto seen = wait_for_report(report);
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["argv"],
            nlohmann::json::array({(script.parent_path() / "launch.js").string()}));
}

// The bundled place is app/runtime/node, beside the bin program folder.
TEST_F(RealAgent, BundledRuntimeIsPreferredToPath) {
  // A wrapper in the bundled place, so the report shows which runtime ran.
  const fs::path bundled = app / "runtime" / "node";
  // The wrapper sets VIA_BUNDLED and then execs the node found on PATH with the same arguments, so
  // only the environment tells which runtime started the agent.
  write_file(bundled, "#!/bin/sh\nVIA_BUNDLED=1 exec " + *node_on_path() + " \"$@\"\n");
  // owner_all adds the execute permission that a newly written file lacks.
  fs::permissions(bundled, fs::perms::owner_all);
  auto agent = launch();
  ASSERT_TRUE(agent) << agent.error_text();
  auto seen = wait_for_report(report);
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["environment"]["VIA_BUNDLED"], "1");
}

// Each CORVANE_NODE value either starts an agent that writes a report or is refused with
// kNotStarted; after a success the report is deleted so a later case cannot pass on an old one.
TEST_F(RealAgent, RuntimeNamesAreResolvedAsAShellWould) {
  const fs::path not_executable = temp.path() / "plain-file";
  write_file(not_executable, "not a program");
  const struct {
    const char* name;
    std::string node;
    bool starts;
  } cases[] = {
      {"a missing path", "/nonexistent", false},
      {"a bare name on PATH", "node", true},
      {"a bare name nowhere on PATH", "corvane-no-such-runtime", false},
      {"a file that is not executable", not_executable.string(), false},
      {"a folder", temp.path().string(), false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    surroundings.set("CORVANE_NODE", test.node);
    auto agent = launch();
    if (test.starts) {
      ASSERT_TRUE(agent) << agent.error_text();
      EXPECT_TRUE(wait_for_report(report));
      fs::remove(report);
    } else {
      ASSERT_FALSE(agent);
      EXPECT_EQ(agent.error_text(), kNotStarted);
    }
  }
}

TEST_F(RealAgent, StopEndsTheAgentAndItsOwnChildWithinASecond) {
  surroundings.set("FAKE_AGENT_CHILD", "1");
  auto agent = launch();
  ASSERT_TRUE(agent) << agent.error_text();
  auto seen = wait_for_report(report);
  ASSERT_TRUE(seen);
  const long pid = (*seen)["pid"];
  const long child = (*seen)["childPid"];
  const long group = (*seen)["group"];
  ASSERT_TRUE(alive(pid));
  ASSERT_TRUE(alive(child));
  // The status handle is taken before stopping and read after, so the final error the output
  // readers recorded stays visible through it.
  auto status = agent->status();
  stop_agent_process(*agent);
  EXPECT_TRUE(eventually([&] { return !alive(pid) && !alive(child); }, 1s));
  // No process may remain in the agent's group, not just the two that were reported.
  EXPECT_TRUE(eventually([&] { return living_members_of_group(group).empty(); }, 1s));
  // Stopping joined the readers: the end of the output is already recorded.
  EXPECT_EQ(status->copy().error, "隧道 agent 已退出");
}

// The agent's child daemonises: its own child starts a new session (so a new process group too)
// and is orphaned at once. It holds the password of the agent's environment, so it must not
// outlive the agent, neither its stop nor the death of the program. Gives its pid, after checking
// that it really left the agent's group, session and parentage.
std::optional<long> daemonised_descendant(const nlohmann::json& report) {
  // Without a detachedPid number in the report this gives nullopt, and the caller's ASSERT fails.
  if (!report["detachedPid"].is_number()) return std::nullopt;
  const long pid = report["detachedPid"];
  const auto info = process_info(pid);
  // EXPECT rather than ASSERT, since ASSERT can only be used in functions returning void.
  EXPECT_TRUE(info && info->state != 'Z');
  if (!info) return std::nullopt;
  EXPECT_EQ(info->session, pid) << "it leads a session of its own";
  EXPECT_NE(info->group, report["group"].get<long>());
  EXPECT_NE(info->parent, report["pid"].get<long>()) << "its parent, the agent's child, has ended";
  // /proc/<pid>/environ holds the NUL-separated NAME=value rows the process started with, so
  // finding ACCESS_PASSWORD= shows the descendant carries the password.
  const std::string environment = read_file("/proc/" + std::to_string(pid) + "/environ");
  EXPECT_NE(environment.find("ACCESS_PASSWORD="), std::string::npos);
  return pid;
}

// A descendant that a failed check left running is not left to the next test.
void end_leftover(long pid) {
  // SIGKILL cannot be caught, so the descendant ends even if it ignores other signals.
  if (alive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// The descendant is outside the agent's group and session, so ending the group alone would not
// reach it; stop must end it within a second, and the agent itself must be gone too.
TEST_F(RealAgent, StopEndsADescendantThatStartedItsOwnSessionWithinASecond) {
  surroundings.set("FAKE_AGENT_CHILD", "detached");
  auto agent = launch();
  ASSERT_TRUE(agent) << agent.error_text();
  auto seen = wait_for_report(report);
  ASSERT_TRUE(seen);
  const std::optional<long> descendant = daemonised_descendant(*seen);
  ASSERT_TRUE(descendant);
  stop_agent_process(*agent);
  EXPECT_TRUE(eventually([&] { return !alive(*descendant); }, 1s));
  EXPECT_FALSE(alive((*seen)["pid"].get<long>()));
  end_leftover(*descendant);
}

// agent-launcher runs as a separate process with the script and report path and prints a "launched
// " line once the agent is up; SIGKILL lets no cleanup code in it run, yet the agent, its child
// and its whole group must end within a second.
TEST_F(RealAgent, KilledProgramTakesTheAgentAndItsChildAlong) {
  vantorine::testing::ChildProcess launcher(vantorine::testing::bin_path("agent-launcher"),
                                            {script.string(), report.string()});
  ASSERT_TRUE(launcher.started());
  auto line = launcher.read_line(20s);
  ASSERT_TRUE(line);
  ASSERT_EQ(line->rfind("launched ", 0), 0u) << *line;
  auto seen = wait_for_report(report);
  ASSERT_TRUE(seen);
  const long pid = (*seen)["pid"];
  const long child = (*seen)["childPid"];
  const long group = (*seen)["group"];
  ASSERT_TRUE(alive(pid));
  ASSERT_TRUE(alive(child));
  ASSERT_TRUE(launcher.send_signal(SIGKILL));
  ASSERT_TRUE(launcher.wait_exit(5s));
  EXPECT_TRUE(eventually([&] { return !alive(pid) && !alive(child); }, 1s));
  EXPECT_TRUE(eventually([&] { return living_members_of_group(group).empty(); }, 1s));
}

// With the extra argument detached, the report must name a daemonised descendant, which must also
// end within a second after the launcher is killed.
TEST_F(RealAgent, KilledProgramTakesADescendantThatStartedItsOwnSessionAlong) {
  vantorine::testing::ChildProcess launcher(vantorine::testing::bin_path("agent-launcher"),
                                            {script.string(), report.string(), "detached"});
  ASSERT_TRUE(launcher.started());
  auto line = launcher.read_line(20s);
  ASSERT_TRUE(line);
  ASSERT_EQ(line->rfind("launched ", 0), 0u) << *line;
  auto seen = wait_for_report(report);
  ASSERT_TRUE(seen);
  const std::optional<long> descendant = daemonised_descendant(*seen);
  ASSERT_TRUE(descendant);
  ASSERT_TRUE(launcher.send_signal(SIGKILL));
  ASSERT_TRUE(launcher.wait_exit(5s));
  EXPECT_TRUE(eventually([&] { return !alive(*descendant); }, 1s));
  EXPECT_TRUE(eventually([&] { return !alive((*seen)["pid"].get<long>()); }, 1s));
  end_leftover(*descendant);
}

}  // namespace
}  // namespace corvane
