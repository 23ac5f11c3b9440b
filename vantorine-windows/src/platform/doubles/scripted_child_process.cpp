/*
 * Stands in for child processes in tests. ScriptedChildProcessStarter records each request and
 * either returns a scripted ChildStartError or hands out a handle over a shared ScriptedChild. The
 * handle gives out each output stream's reader at most once. Stopping it, explicitly or by
 * destroying it, raises the child's stop count and closes both ScriptedStreams. Each stream is a
 * mutex-guarded byte buffer with a condition variable, so readers block until the test writes to
 * it, closes it or fails it.
 */
#include "platform/doubles/scripted_child_process.h"

#include <algorithm>
#include <cstring>

namespace vantorine::platform {

void ScriptedStream::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  pending_.append(bytes);
  changed_.notify_all();
}

void ScriptedStream::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void ScriptedStream::fail(std::string reason) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(reason);
  changed_.notify_all();
}

Result<std::size_t> ScriptedStream::read(char* buffer, std::size_t size) {
  std::unique_lock lock(mutex_);
  // Blocks until there is data, end or failure; every mutator notifies all waiters, so a stop from
  // another thread wakes a blocked reader.
  changed_.wait(lock, [&] { return !pending_.empty() || closed_ || failure_; });
  // Buffered bytes come before a failure or close: with 10 bytes pending and size 4, three reads
  // return 4, 4 and 2 before the failure or 0 appears.
  if (!pending_.empty()) {
    std::size_t count = std::min(size, pending_.size());
    std::memcpy(buffer, pending_.data(), count);
    pending_.erase(0, count);
    return count;
  }
  // The failure is never cleared, so every later read on an empty stream fails the same way.
  if (failure_) return make_error(*failure_);
  return std::size_t{0};
}

bool ScriptedChild::stopped() const {
  std::lock_guard lock(mutex_);
  return stops_ > 0;
}

int ScriptedChild::stop_count() const {
  std::lock_guard lock(mutex_);
  return stops_;
}

namespace {

class ScriptedOutput final : public ChildOutput {
 public:
  ScriptedOutput(std::shared_ptr<ScriptedChild> child, ScriptedStream& stream)
      : child_(std::move(child)), stream_(stream) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    return stream_.read(buffer, size);
  }

 private:
  std::shared_ptr<ScriptedChild> child_;  // keeps the stream alive
  ScriptedStream& stream_;
};

}  // namespace

class ScriptedChildHandle final : public ChildProcess {
 public:
  explicit ScriptedChildHandle(std::shared_ptr<ScriptedChild> child) : child_(std::move(child)) {}
  ~ScriptedChildHandle() override { stop(); }

  std::unique_ptr<ChildOutput> take_output() override {
    if (output_taken_) return nullptr;
    output_taken_ = true;
    return std::make_unique<ScriptedOutput>(child_, child_->output);
  }
  std::unique_ptr<ChildOutput> take_error_output() override {
    if (error_taken_) return nullptr;
    error_taken_ = true;
    return std::make_unique<ScriptedOutput>(child_, child_->error_output);
  }
  void stop() override {
    // Prevents double counting, because the destructor calls stop() again after an explicit stop.
    if (stopped_) return;
    stopped_ = true;
    {
      std::lock_guard lock(child_->mutex_);
      ++child_->stops_;
    }
    child_->output.close();
    child_->error_output.close();
  }
  long id() const override { return 0; }

 private:
  std::shared_ptr<ScriptedChild> child_;
  bool output_taken_ = false;
  bool error_taken_ = false;
  bool stopped_ = false;
};

Result<std::unique_ptr<ChildProcess>, ChildStartError> ScriptedChildProcessStarter::start(
    const ChildProcessRequest& request) {
  std::lock_guard lock(mutex_);
  starts_.push_back(
      {request.program, request.arguments, request.working_folder, request.environment});
  // One start consumes the scripted failure; the request is still recorded above.
  if (next_failure_) {
    auto failure = std::move(*next_failure_);
    next_failure_.reset();
    return failure;
  }
  auto child = std::make_shared<ScriptedChild>();
  children_.push_back(child);
  return std::unique_ptr<ChildProcess>(std::make_unique<ScriptedChildHandle>(std::move(child)));
}

void ScriptedChildProcessStarter::fail_next(ChildStartFailure failure, std::string reason) {
  std::lock_guard lock(mutex_);
  next_failure_ = ChildStartError{failure, std::move(reason)};
}

std::vector<RecordedChildStart> ScriptedChildProcessStarter::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

std::vector<std::shared_ptr<ScriptedChild>> ScriptedChildProcessStarter::children() const {
  std::lock_guard lock(mutex_);
  return children_;
}

}  // namespace vantorine::platform
