#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/diagnostics.h"

namespace vantorine::platform {

// Keeps every diagnostic line in order, for the test to read. Safe from any thread.
class RecordingDiagnosticSink final : public DiagnosticSink {
 public:
  void write_line(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Directs the process's diagnostic lines to a recording sink for its own lifetime, then back to
// the standard error stream. The caller makes sure no writer outlives it.
class DiagnosticsRecorder {
 public:
  DiagnosticsRecorder() { direct_diagnostics(sink_); }
  ~DiagnosticsRecorder() { direct_diagnostics(standard_error_sink()); }
  DiagnosticsRecorder(const DiagnosticsRecorder&) = delete;
  DiagnosticsRecorder& operator=(const DiagnosticsRecorder&) = delete;

  std::vector<std::string> lines() const { return sink_.lines(); }

 private:
  RecordingDiagnosticSink sink_;
};

}  // namespace vantorine::platform
