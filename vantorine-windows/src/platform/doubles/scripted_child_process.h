#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace vantorine::platform {

// An output stream the test writes into; the reader on the other side blocks like on a pipe.
class ScriptedStream {
 public:
  void write(std::string_view bytes);
  // The end of the stream: readers get 0 once everything written has been read.
  void close();
  // A read error for the next read that finds nothing to read.
  void fail(std::string reason);

  Result<std::size_t> read(char* buffer, std::size_t size);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;
  bool closed_ = false;
  std::optional<std::string> failure_;
};

// One started child: the test feeds its outputs and sees whether it was stopped.
class ScriptedChild {
 public:
  ScriptedStream output;
  ScriptedStream error_output;

  bool stopped() const;
  int stop_count() const;

 private:
  friend class ScriptedChildProcessStarter;
  friend class ScriptedChildHandle;
  mutable std::mutex mutex_;
  int stops_ = 0;
};

// What a start was asked to do (the environment copied, so the test can read it).
struct RecordedChildStart {
  std::string program;
  std::vector<std::string> arguments;
  std::filesystem::path working_folder;
  std::vector<std::string> environment;
};

// A ChildProcessStarter that starts nothing: every start is recorded, and either fails as
// scripted or hands out a ScriptedChild that the test drives. Stopping a scripted child closes
// both of its streams, as the death of a real child would.
class ScriptedChildProcessStarter final : public ChildProcessStarter {
 public:
  Result<std::unique_ptr<ChildProcess>, ChildStartError> start(
      const ChildProcessRequest& request) override;

  // The next start fails with `failure`.
  void fail_next(ChildStartFailure failure, std::string reason = "scripted failure");

  std::vector<RecordedChildStart> starts() const;
  // The children handed out, in start order (they outlive their handles).
  std::vector<std::shared_ptr<ScriptedChild>> children() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ChildStartError> next_failure_;
  std::vector<RecordedChildStart> starts_;
  std::vector<std::shared_ptr<ScriptedChild>> children_;
};

}  // namespace vantorine::platform
