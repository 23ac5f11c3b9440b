/*
 * Adapts the platform's message box to the Notifier interface: each notice first tries
 * show_message_box, and only when no box could be shown does it go to a standard-error notifier.
 */
#include "app/message_box.h"

namespace corvane {
namespace {

class MessageBoxNotifier final : public vantorine::platform::Notifier {
 public:
  void notify(std::string_view caption, std::string_view text) override {
    if (!show_message_box(caption, text)) fallback_->notify(caption, text);
  }

 private:
  // Made together with the notifier, so the fallback is ready before any notice arrives.
  std::unique_ptr<vantorine::platform::Notifier> fallback_ =
      vantorine::platform::new_stderr_notifier();
};

}  // namespace

std::unique_ptr<vantorine::platform::Notifier> new_message_box_notifier() {
  return std::make_unique<MessageBoxNotifier>();
}

}  // namespace corvane
