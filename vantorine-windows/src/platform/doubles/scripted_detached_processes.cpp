/*
 * Scripts detached processes for tests. Each start is recorded, may be refused and runs the
 * on_start hook. Each returned process shares the starter's mutex and flags, so exit_at_once and
 * fail_exit_queries also apply to processes started earlier.
 */
#include "platform/doubles/scripted_detached_processes.h"

namespace vantorine::platform {

class ScriptedDetachedProcess final : public DetachedProcess {
 public:
  explicit ScriptedDetachedProcess(ScriptedDetachedProcesses& owner) : owner_(owner) {}
  Result<bool> exited() override {
    std::lock_guard lock(owner_.mutex_);
    if (owner_.exit_query_failure_) return make_error(*owner_.exit_query_failure_);
    return ended_ || owner_.exit_at_once_;
  }
  void end_and_wait() override {
    std::lock_guard lock(owner_.mutex_);
    // Counts each process once in ended(), however often end_and_wait() runs.
    if (!ended_) ++owner_.ended_;
    ended_ = true;
  }

 private:
  ScriptedDetachedProcesses& owner_;
  bool ended_ = false;
};

Result<std::unique_ptr<DetachedProcess>> ScriptedDetachedProcesses::start(
    const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::function<void(const std::vector<std::string>&)> action;
  {
    std::lock_guard lock(mutex_);
    started_.push_back({program, arguments});
    if (refusal_) return make_error(*refusal_);
    action = on_start_;
  }
  // The hook runs outside the lock, so it may call back into this starter, for example started(),
  // without deadlocking.
  if (action) action(arguments);
  return std::unique_ptr<DetachedProcess>(std::make_unique<ScriptedDetachedProcess>(*this));
}

std::vector<ScriptedDetachedProcesses::Started> ScriptedDetachedProcesses::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

int ScriptedDetachedProcesses::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace vantorine::platform
