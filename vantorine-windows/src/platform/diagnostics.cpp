#include "platform/diagnostics.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace vantorine::platform {
namespace {

class StandardErrorSink final : public DiagnosticSink {
 public:
  void write_line(std::string_view line) override {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    // A failure to write a diagnostic is of no consequence.
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
    (void)std::fflush(stderr);
  }
};

// Null: the standard error stream.
std::atomic<DiagnosticSink*> directed_sink{nullptr};

}  // namespace

DiagnosticSink& standard_error_sink() {
  // Never destroyed: threads that outlive `main` may still write.
  static StandardErrorSink* const sink = new StandardErrorSink;
  return *sink;
}

void direct_diagnostics(DiagnosticSink& sink) {
  directed_sink.store(&sink, std::memory_order_release);
}

void write_diagnostic_line(std::string_view line) {
  DiagnosticSink* sink = directed_sink.load(std::memory_order_acquire);
  (sink != nullptr ? *sink : standard_error_sink()).write_line(line);
}

}  // namespace vantorine::platform
