#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/detached_process.h"

namespace vantorine::platform {

// A process starter whose processes the test scripts. Every start is recorded; by default a
// started process runs (never exits) until it is ended.
class ScriptedDetachedProcesses final : public DetachedProcessStarter {
 public:
  struct Started {
    std::filesystem::path program;
    std::vector<std::string> arguments;
  };

  // The next starts fail with `text`.
  void refuse_starts(std::string text) { refusal_ = std::move(text); }
  // Runs `action` with the arguments at each start (for example, to write a ready file).
  void on_start(std::function<void(const std::vector<std::string>&)> action) {
    on_start_ = std::move(action);
  }
  // Started processes report that they have exited at once.
  void exit_at_once() { exit_at_once_ = true; }
  // Asking whether a started process has exited fails with `text`.
  void fail_exit_queries(std::string text) { exit_query_failure_ = std::move(text); }

  Result<std::unique_ptr<DetachedProcess>> start(
      const std::filesystem::path& program, const std::vector<std::string>& arguments) override;

  std::vector<Started> started() const;
  int ended() const;

 private:
  friend class ScriptedDetachedProcess;
  mutable std::mutex mutex_;
  std::optional<std::string> refusal_;
  std::function<void(const std::vector<std::string>&)> on_start_;
  bool exit_at_once_ = false;
  std::optional<std::string> exit_query_failure_;
  std::vector<Started> started_;
  int ended_ = 0;
};

}  // namespace vantorine::platform
