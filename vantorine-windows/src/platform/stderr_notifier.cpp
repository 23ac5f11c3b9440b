/*
 * Shows each notice as one line on the standard error stream, ignoring the notice's first
 * argument.
 */
#include <cstdio>
#include <string>

#include "platform/notifier.h"

namespace vantorine::platform {
namespace {

class StderrNotifier final : public Notifier {
 public:
  void notify(std::string_view, std::string_view text) override {
    std::string line(text);
    line.push_back('\n');
    // The newline goes out in the same write, and the flush sends the line on at once rather than
    // leaving it buffered.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
};

}  // namespace

std::unique_ptr<Notifier> new_stderr_notifier() {
  return std::make_unique<StderrNotifier>();
}

}  // namespace vantorine::platform
