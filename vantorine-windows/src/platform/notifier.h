#pragma once

#include <memory>
#include <string_view>

namespace vantorine::platform {

// Tells the user something that needs no answer when there is no window of the program to show
// it in (another instance is already running). `notify` blocks until the user has dismissed the
// notice, or returns at once when it could only be written out. It never fails: a notice that
// cannot be shown as asked falls back to the standard error stream.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void notify(std::string_view caption, std::string_view text) = 0;
};

// Writes the text and a line feed on the standard error stream; the caption is dropped.
std::unique_ptr<Notifier> new_stderr_notifier();

}  // namespace vantorine::platform
