// The Linux child-process service on its own, with small system programs as children.
#include "platform/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace vantorine::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ChildProcessRequest request_for(std::string program, std::vector<std::string> arguments,
                                std::vector<std::string> environment = {"PATH=/usr/bin:/bin"}) {
  ChildProcessRequest request;
  request.program = std::move(program);
  request.arguments = std::move(arguments);
  request.environment = std::move(environment);
  return request;
}

// Everything the stream carries until its end (or a read failure).
std::string read_all(ChildOutput& output) {
  std::string text;
  char buffer[256];
  for (;;) {
    auto got = output.read(buffer, sizeof buffer);
    if (!got || *got == 0) return text;
    text.append(buffer, *got);
  }
}

// True when this process has no child left, running or unreaped: a failed start must not leave
// its supervisor or its half-started child behind.
bool no_child_left() {
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(ChildProcessService, FailuresAreReportedBeforeStartReturns) {
  const struct {
    const char* name;
    std::string program;
    fs::path folder;
    ChildStartFailure failure;
  } cases[] = {
      {"exec of a missing program", "/nonexistent", {}, ChildStartFailure::NotStarted},
      {"a bare name on no PATH folder", "corvane-no-such-tool", {}, ChildStartFailure::NotStarted},
      {"a folder as program", "/usr", {}, ChildStartFailure::NotStarted},
      {"the child's own set-up fails (its folder is missing)", "/bin/true", "/nonexistent-folder",
       ChildStartFailure::NotBound},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto request = request_for(test.program, {});
    request.working_folder = test.folder;
    auto child = system_child_processes().start(request);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().failure, test.failure) << child.error().reason;
    EXPECT_TRUE(no_child_left());
  }
}

TEST(ChildProcessService, ExactEnvironmentNullInputAndTwoPipes) {
  auto child = system_child_processes().start(
      request_for("/bin/sh", {"-c", "cat; env; echo warning >&2"}, {"A=1", "B=two words"}));
  ASSERT_TRUE(child) << child.error().reason;
  auto output = (*child)->take_output();
  auto errors = (*child)->take_error_output();
  ASSERT_TRUE(output && errors);
  EXPECT_EQ((*child)->take_output(), nullptr);
  // cat met the end of its input at once: standard input is connected to nothing.
  std::string printed = read_all(*output);
  EXPECT_NE(printed.find("A=1\n"), std::string::npos);
  EXPECT_NE(printed.find("B=two words\n"), std::string::npos);
  EXPECT_EQ(printed.find("HOME="), std::string::npos);
  EXPECT_EQ(read_all(*errors), "warning\n");
  (*child)->stop();
  EXPECT_TRUE(no_child_left());
}

TEST(ChildProcessService, BareNameIsLookedUpOnTheChildsPath) {
  char pattern[] = "/tmp/corvane-path-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  {
    std::ofstream tool(folder / "corvane-test-tool");
    tool << "#!/bin/sh\necho \"tool in $PWD\"\n";
  }
  fs::permissions(folder / "corvane-test-tool", fs::perms::owner_all);
  auto request =
      request_for("corvane-test-tool", {}, {"PATH=/nonexistent::" + folder.string() + ":/bin"});
  request.working_folder = "/";
  auto child = system_child_processes().start(request);
  ASSERT_TRUE(child) << child.error().reason;
  auto output = (*child)->take_output();
  EXPECT_EQ(read_all(*output), "tool in /\n");
  (*child)->stop();
  fs::remove_all(folder);
}

TEST(ChildProcessService, StopEndsAProcessOutsideTheGroupAndTheReadsItKeepsOpen) {
  // The shell starts a process in a session of its own that keeps the output pipe open, out of
  // reach of a group kill: the reader must still end when the child is stopped, and the process
  // itself must be gone (killed and reaped) by the time the stop returns.
  auto child = system_child_processes().start(
      request_for("/bin/sh", {"-c", "setsid sleep 30 & echo $!; exec sleep 30"}));
  ASSERT_TRUE(child) << child.error().reason;
  std::shared_ptr<ChildOutput> output = (*child)->take_output();
  std::string first;
  char c = 0;
  while (output->read(&c, 1) && c != '\n') first.push_back(c);
  const pid_t escaped = static_cast<pid_t>(std::stol(first));
  auto reader = std::async(std::launch::async, [output] { return read_all(*output); });
  EXPECT_EQ(reader.wait_for(200ms), std::future_status::timeout);
  (*child)->stop();
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(escaped))) << "pid " << escaped;
  EXPECT_EQ(reader.wait_for(1s), std::future_status::ready);
  // Once stopped, reads keep failing.
  EXPECT_FALSE(output->read(&c, 1));
  EXPECT_TRUE(no_child_left());
}

}  // namespace
}  // namespace vantorine::platform
