#include <windows.h>

#include "app/message_box.h"
#include "platform/windows/system/wide_text.h"
#include "platform/windows/windows_running_window.h"

namespace corvane {
namespace {

// The program's main window has the program's name as its title, which is also the caption the
// start-up gives the notice.
constexpr std::wstring_view kMainWindowTitle = L"Corvane";

class MessageBoxNotifier final : public vantorine::platform::Notifier {
 public:
  void notify(std::string_view caption, std::string_view text) override {
    // First the running window, so that the notice then opens in front of it.
    (void)bring_running_window_forward(kMainWindowTitle);
    const std::wstring wide_caption = vantorine::platform::utf8_to_wide(caption);
    const std::wstring wide_text = vantorine::platform::utf8_to_wide(text);
    // No owner window: this instance has none. Zero means the box could not be shown at all.
    if (MessageBoxW(nullptr, wide_text.c_str(), wide_caption.c_str(), MB_ICONINFORMATION) == 0) {
      fallback_->notify(caption, text);
    }
  }

 private:
  std::unique_ptr<vantorine::platform::Notifier> fallback_ =
      vantorine::platform::new_stderr_notifier();
};

}  // namespace

std::unique_ptr<vantorine::platform::Notifier> new_message_box_notifier() {
  return std::make_unique<MessageBoxNotifier>();
}

}  // namespace corvane
