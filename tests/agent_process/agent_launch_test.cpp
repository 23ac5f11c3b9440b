/*
 * Tests launch_tunnel_agent against fake surroundings, a scripted child-process starter and a fake
 * thread starter. They check which program, arguments, working folder and environment are started,
 * the text each start failure reports, how the child's output and error lines reach the shared
 * status, and that a stop, dropping the process or a reader that cannot start stops the child
 * exactly once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent_process/agent_process.h"
#include "platform/doubles/fake_process_surroundings.h"
#include "platform/doubles/fake_threads.h"
#include "platform/doubles/scripted_child_process.h"

namespace corvane {
namespace {

using vantorine::platform::ChildStartFailure;
using vantorine::platform::FakeProcessSurroundings;
using vantorine::platform::FakeThreadStarter;
using vantorine::platform::ScriptedChildProcessStarter;

// The four failure texts, compared byte for byte with what a failed launch reports.
const std::string kNotFound = "未找到隧道 agent，请设置 CORVANE_AGENT_PATH";
const std::string kNotStarted =
    "无法启动隧道 agent：请重新安装含 Node 运行时的完整 Windows 安装包；开发环境可设置 "
    "CORVANE_NODE";
const std::string kNoContainer = "无法创建 agent 进程生命周期容器";
const std::string kNotBound = "无法绑定 agent 生命周期；已停止子进程以防密码状态失同步";

struct Launch : ::testing::Test {
  Launch() {
    // With the program in /opt/corvane/bin, the upward search finds
    // /opt/corvane/host-agent/agent.js, launch.js beside it becomes the entry file, and
    // runtime/node two levels above the script is the bundled runtime.
    surroundings.set_program_folder("/opt/corvane/bin");
    surroundings.set_current_folder("/home/u");
    surroundings.set_variable("PATH", "/usr/bin");
    surroundings.add_file("/opt/corvane/host-agent/agent.js");
    surroundings.add_file("/opt/corvane/host-agent/launch.js");
    surroundings.add_file("/opt/corvane/runtime/node");
  }
  AgentLaunchServices services() { return {surroundings, processes, threads}; }

  // Waits for the readers to apply what the scripted child wrote.
  template <typename Condition>
  bool eventually(AgentProcess& agent, Condition condition) {
    // Polls every 2 ms for at most 10 seconds and answers false on timeout, so a missed update
    // fails the check instead of hanging the test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition(agent.status_copy())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  FakeProcessSurroundings surroundings;
  ScriptedChildProcessStarter processes;
  FakeThreadStarter threads;
};

TEST_F(Launch, StartsTheRuntimeWithTheEntryFileInTheScriptFolder) {
  auto agent = launch_tunnel_agent("Secret-Pass-42", 8787, services());
  ASSERT_TRUE(agent) << agent.error_text();
  auto starts = processes.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program, "/opt/corvane/runtime/node");
  // launch.js is started instead of agent.js because it sits beside agent.js.
  EXPECT_EQ(starts[0].arguments, std::vector<std::string>{"/opt/corvane/host-agent/launch.js"});
  EXPECT_EQ(starts[0].working_folder, "/opt/corvane/host-agent");
  const auto& environment = starts[0].environment;
  // Password and port reach the child as environment rows, not as arguments; PATH is passed
  // through from the parent.
  EXPECT_NE(std::find(environment.begin(), environment.end(), "ACCESS_PASSWORD=Secret-Pass-42"),
            environment.end());
  EXPECT_NE(std::find(environment.begin(), environment.end(), "LOCAL_PORT=8787"),
            environment.end());
  EXPECT_NE(std::find(environment.begin(), environment.end(), "PATH=/usr/bin"), environment.end());
  // The status starts as the table says, and the readers run under their names.
  AgentStatus status = agent->status_copy();
  EXPECT_FALSE(status.online);
  EXPECT_EQ(status.message, "正在申请唯一设备码…");
  EXPECT_EQ(status.error, std::nullopt);
  // The error-stream reader is started before the status reader.
  EXPECT_EQ(threads.started_names(), (std::vector<std::string>{"agent-stderr", "agent-stdout"}));
}

TEST_F(Launch, EachFailureGivesItsText) {
  const struct {
    const char* name;
    std::optional<ChildStartFailure> failure;
    bool script_missing;
    std::string text;
  } cases[] = {
      {"no script", std::nullopt, true, kNotFound},
      {"the program could not run", ChildStartFailure::NotStarted, false, kNotStarted},
      {"no lifetime handle", ChildStartFailure::NoLifetimeHandle, false, kNoContainer},
      {"the lifetime could not be bound", ChildStartFailure::NotBound, false, kNotBound},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // These surroundings hold no files, so the script lookup fails before any start, which is why
    // no start is counted for that case.
    FakeProcessSurroundings empty;
    ScriptedChildProcessStarter starter;
    // The scripted failure carries its own reason, which the expected texts do not contain.
    if (test.failure) starter.fail_next(*test.failure, "system reason");
    AgentLaunchServices chosen{test.script_missing ? empty : surroundings, starter, threads};
    auto agent = launch_tunnel_agent("Secret-Pass-42", 8787, chosen);
    ASSERT_FALSE(agent);
    EXPECT_EQ(agent.error_text(), test.text);
    EXPECT_EQ(starter.starts().size(), test.script_missing ? 0u : 1u);
  }
}

TEST_F(Launch, StatusLinesAndErrorLinesReachTheSharedStatus) {
  auto agent = launch_tunnel_agent("Secret-Pass-42", 8787, services());
  ASSERT_TRUE(agent);
  auto child = processes.children().at(0);
  // The status line arrives in two writes after a plain line and ends in a carriage return and
  // line feed; it is applied only once joined into one line.
  child->output.write("booting\nCORVANE_STATUS {\"online\":true,\"device\":\"4711\",");
  child->output.write("\"message\":\"ready\"}\r\n");
  EXPECT_TRUE(eventually(*agent, [](const AgentStatus& s) {
    return s.online && s.device == "4711" && s.message == "ready";
  }));
  // A missing-module line on the error stream sets the error text of that class.
  child->error_output.write("Error: Cannot find module 'x'\n");
  EXPECT_TRUE(eventually(*agent, [](const AgentStatus& s) {
    return s.error == "隧道组件不完整：请重新安装完整 Windows 安装包（缺少 agent 依赖）";
  }));
  // The agent exits by itself: its output ends, the known error stays, it is offline.
  child->output.close();
  child->error_output.close();
  // When both streams end, the status goes offline and loses its device, while the error already
  // set is kept rather than replaced by the exit mark.
  EXPECT_TRUE(eventually(*agent, [](const AgentStatus& s) { return !s.online && !s.device; }));
  EXPECT_EQ(agent->status_copy().error,
            "隧道组件不完整：请重新安装完整 Windows 安装包（缺少 agent 依赖）");
}

TEST_F(Launch, StopStopsTheChildOnceAndKeepsTheStatusReadable) {
  auto agent = launch_tunnel_agent("Secret-Pass-42", 8787, services());
  ASSERT_TRUE(agent);
  auto child = processes.children().at(0);
  // The shared status handle is taken before the stop so it can be read after the agent has
  // stopped.
  auto status = agent->status();
  stop_agent_process(*agent);
  EXPECT_EQ(child->stop_count(), 1);
  // A second stop, through the process itself, does not stop the child again.
  agent->stop();
  EXPECT_EQ(child->stop_count(), 1);
  // The readers were joined by the stop, so the end-of-stream mark is already there.
  EXPECT_EQ(status->copy().error, "隧道 agent 已退出");
}

TEST_F(Launch, DroppingTheProcessStopsTheAgent) {
  {
    auto agent = launch_tunnel_agent("Secret-Pass-42", 8787, services());
    ASSERT_TRUE(agent);
    // The move leaves one process owning the child; destroying both objects at the end of the
    // block stops it once.
    AgentProcess moved = std::move(*agent);
  }
  ASSERT_EQ(processes.children().size(), 1u);
  EXPECT_EQ(processes.children()[0]->stop_count(), 1);
}

TEST_F(Launch, ReaderThatCannotStartStopsTheAgent) {
  // Whichever reader is refused, the launch fails with the binding text and the child that had
  // already started is stopped once.
  for (const char* refused : {"agent-stderr", "agent-stdout"}) {
    SCOPED_TRACE(refused);
    ScriptedChildProcessStarter starter;
    FakeThreadStarter refusing;
    refusing.refuse_named(refused);
    auto agent = launch_tunnel_agent("Secret-Pass-42", 8787, {surroundings, starter, refusing});
    ASSERT_FALSE(agent);
    EXPECT_EQ(agent.error_text(), kNotBound);
    ASSERT_EQ(starter.children().size(), 1u);
    EXPECT_EQ(starter.children()[0]->stop_count(), 1);
  }
}

}  // namespace
}  // namespace corvane
