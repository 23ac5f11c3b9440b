#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantorine::platform {
class ChildProcessStarter;
class ProcessSurroundings;
class ThreadStarter;
}  // namespace vantorine::platform

namespace corvane {

// The tunnel agent: an outside Node program that registers this PC with the relay under a
// numeric device code. The desktop program finds it, starts it when sharing starts with
// Internet access allowed, reads the status lines it prints and stops it with sharing.

// Longest `message` and `error` kept from the agent, in characters (not bytes).
inline constexpr std::size_t kAgentTextLimit = 240;
inline constexpr std::string_view kAgentStartingMessage = "正在申请唯一设备码…";
inline constexpr std::string_view kAgentExitedError = "隧道 agent 已退出";

// What is known about the running agent.
struct AgentStatus {
  bool online = false;                         // the agent reported itself registered
  std::optional<std::string> device;           // 1 to 8 ASCII digits, only while online
  std::string message{kAgentStartingMessage};  // the agent's last message, at most 240 characters
  std::optional<std::string> error;            // last error or advice, at most 240 characters
};

// The AgentStatus shared between the controller (which copies it for each status snapshot) and
// the agent's two output readers (which change it as lines arrive). Every access holds the
// mutex; no reference to the inside escapes.
class SharedAgentStatus {
 public:
  AgentStatus copy() const {
    std::lock_guard lock(mutex_);
    return status_;
  }
  // Runs `change(AgentStatus&)` under the lock.
  template <typename Change>
  void change(Change&& change) {
    std::lock_guard lock(mutex_);
    change(status_);
  }

 private:
  mutable std::mutex mutex_;
  AgentStatus status_;
};

// The services a launch uses; tests replace them with doubles (see platform/doubles/).
struct AgentLaunchServices {
  vantorine::platform::ProcessSurroundings&
      surroundings;  // environment, program and current folder, files
  vantorine::platform::ChildProcessStarter& processes;
  vantorine::platform::ThreadStarter& threads;
};

// A running agent: its process (with the supervisor that ends the agent and every process it
// started when this program dies), the shared status and the two reader threads. Move-only;
// destroying it stops the agent exactly as stop() does.
class AgentProcess {
 public:
  struct Running;  // defined in agent_process.cpp

  explicit AgentProcess(std::unique_ptr<Running> running);
  AgentProcess(AgentProcess&&) noexcept;
  AgentProcess& operator=(AgentProcess&&) noexcept;
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;
  ~AgentProcess();

  // Kills the agent and every process it started, reaps them and waits for both reader
  // threads. Failures are ignored; a second call does nothing. Call it on the thread that
  // launched the agent.
  void stop();

  // The shared status; stays readable (with the last values) after stop(). Not for an object
  // that was moved from.
  const std::shared_ptr<SharedAgentStatus>& status() const;
  AgentStatus status_copy() const { return status()->copy(); }

 private:
  std::unique_ptr<Running> running_;
};

// Finds the agent through `services` (the real ones: native/system_services.h) and starts it
// with `password` and `port` (the bound port, in decimal as LOCAL_PORT). Must run on the
// program's main thread: the agent's parent-death signal follows the thread that created it. A
// failure is one of the four user-facing texts: "未找到隧道 agent，请设置 CORVANE_AGENT_PATH",
// "无法启动隧道 agent：请重新安装含 Node 运行时的完整 Windows 安装包；开发环境可设置 CORVANE_NODE",
// "无法创建 agent 进程生命周期容器", "无法绑定 agent 生命周期；已停止子进程以防密码状态失同步".
vantorine::Result<AgentProcess> launch_tunnel_agent(std::string_view password, std::uint16_t port,
                                                    const AgentLaunchServices& services);

// The controller's teardown step: the same as agent.stop().
void stop_agent_process(AgentProcess& agent);

}  // namespace corvane
