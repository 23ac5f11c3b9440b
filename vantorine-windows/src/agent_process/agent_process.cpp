#include "agent_process/agent_process.h"

#include <utility>

#include "agent_process/agent_lookup.h"
#include "agent_process/agent_output.h"
#include "common/utf8.h"
#include "platform/child_process.h"
#include "platform/process_surroundings.h"
#include "platform/threads.h"

namespace corvane {
namespace {

using vantorine::make_error;
using vantorine::Result;
namespace platform = vantorine::platform;

constexpr std::string_view kAgentNotFound = "未找到隧道 agent，请设置 CORVANE_AGENT_PATH";
constexpr std::string_view kAgentNotStarted =
    "无法启动隧道 agent：请重新安装含 Node 运行时的完整 Windows 安装包；开发环境可设置 "
    "CORVANE_NODE";
constexpr std::string_view kNoLifetimeContainer = "无法创建 agent 进程生命周期容器";
constexpr std::string_view kLifetimeNotBound =
    "无法绑定 agent 生命周期；已停止子进程以防密码状态失同步";

// The user sees what to do, not the system's reason.
std::string_view start_failure_text(platform::ChildStartFailure failure) {
  switch (failure) {
    case platform::ChildStartFailure::NotStarted:
      return kAgentNotStarted;
    case platform::ChildStartFailure::NoLifetimeHandle:
      return kNoLifetimeContainer;
    case platform::ChildStartFailure::NotBound:
      return kLifetimeNotBound;
  }
  return kAgentNotStarted;
}

}  // namespace

// Who owns what, and why stop() leaves nothing behind:
// - The reader threads own everything they touch: their pipe's read end (moved into the thread)
//   and a share of the status. Even a reader that outlived this object would touch no freed
//   memory.
// - They are still joined, so that a stopped agent leaves no thread at all: stop() first stops
//   the child, which ends it with every process it started, and then ends every read that is
//   still waiting (also when some process outside this user's reach keeps a pipe open). Each
//   reader then returns, and the joins cannot hang.
struct AgentProcess::Running {
  std::unique_ptr<platform::ChildProcess> child;
  std::shared_ptr<SharedAgentStatus> status;
  std::unique_ptr<platform::JoinHandle> error_reader;
  std::unique_ptr<platform::JoinHandle> output_reader;

  void stop() {
    if (child) child->stop();
    if (error_reader) error_reader->join();
    if (output_reader) output_reader->join();
    child.reset();
    error_reader.reset();
    output_reader.reset();
  }
};

AgentProcess::AgentProcess(std::unique_ptr<Running> running) : running_(std::move(running)) {}
AgentProcess::AgentProcess(AgentProcess&&) noexcept = default;

AgentProcess& AgentProcess::operator=(AgentProcess&& other) noexcept {
  if (this != &other) {
    stop();
    running_ = std::move(other.running_);
  }
  return *this;
}

AgentProcess::~AgentProcess() {
  stop();
}

void AgentProcess::stop() {
  if (running_) running_->stop();
}

const std::shared_ptr<SharedAgentStatus>& AgentProcess::status() const {
  return running_->status;
}

Result<AgentProcess> launch_tunnel_agent(std::string_view password, std::uint16_t port,
                                         const AgentLaunchServices& services) {
  auto script = find_agent_script(services.surroundings);
  if (!script) return make_error(std::string(kAgentNotFound));

  auto running = std::make_unique<AgentProcess::Running>();
  running->status = std::make_shared<SharedAgentStatus>();

  platform::ChildProcessRequest request;
  request.program = agent_runtime(services.surroundings, *script);
  request.arguments.push_back(
      vantorine::path_to_utf8(agent_entry_file(services.surroundings, *script)));
  request.working_folder = script->parent_path();
  request.environment = agent_environment(services.surroundings, password, port);
  auto child = services.processes.start(request);
  if (!child) return make_error(std::string(start_failure_text(child.error().failure)));
  running->child = std::move(*child);

  // std::function needs copyable captures: the pipes travel in shared pointers, each held by
  // its one reader only.
  std::shared_ptr<platform::ChildOutput> errors = running->child->take_error_output();
  std::shared_ptr<platform::ChildOutput> output = running->child->take_output();
  if (!errors || !output) {
    running->stop();
    return make_error(std::string(kLifetimeNotBound));
  }
  auto error_reader =
      services.threads.start("agent-stderr", [status = running->status, pipe = std::move(errors)] {
        classify_agent_stderr(*status, *pipe);
      });
  if (error_reader) running->error_reader = std::move(*error_reader);
  auto output_reader = services.threads.start(
      "agent-stdout",
      [status = running->status, pipe = std::move(output)] { read_agent_status(*status, *pipe); });
  if (output_reader) running->output_reader = std::move(*output_reader);
  // Without its readers the agent would block on a full pipe and nothing would show its state:
  // it is stopped rather than left running with the password.
  if (!error_reader || !output_reader) {
    running->stop();
    return make_error(std::string(kLifetimeNotBound));
  }
  return AgentProcess(std::move(running));
}

void stop_agent_process(AgentProcess& agent) {
  agent.stop();
}

}  // namespace corvane
