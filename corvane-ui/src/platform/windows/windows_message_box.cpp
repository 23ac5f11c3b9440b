#include <windows.h>

#include "app/message_box.h"
#include "platform/windows/system/wide_text.h"
#include "platform/windows/windows_running_window.h"

namespace corvane {
namespace {

// The program's main window has the program's name as its title, which is also the caption the
// start-up gives the notice.
constexpr std::wstring_view kMainWindowTitle = L"Corvane";

}  // namespace

bool show_message_box(std::string_view caption, std::string_view text) {
  // First the running window, so that the notice then opens in front of it.
  (void)bring_running_window_forward(kMainWindowTitle);
  const std::wstring wide_caption = vantorine::platform::utf8_to_wide(caption);
  const std::wstring wide_text = vantorine::platform::utf8_to_wide(text);
  // No owner window: this instance has none. Zero means the box could not be shown at all.
  return MessageBoxW(nullptr, wide_text.c_str(), wide_caption.c_str(), MB_ICONINFORMATION) != 0;
}

}  // namespace corvane
