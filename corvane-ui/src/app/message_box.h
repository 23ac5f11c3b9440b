#pragma once

#include <memory>
#include <string_view>

#include "platform/notifier.h"

namespace corvane {

// The desktop program's notice for the user before it has a window of its own (another instance
// is already running): on X11 a small window titled with the caption, showing the text and an OK
// button; Enter, Escape, the button and the window's close button dismiss it, and `notify` blocks
// until then. Without a display, or when the window cannot open, the text and a line feed go to
// the standard error stream instead. On Windows it is the system's message box (no owner window,
// information icon), and before it opens the main window of the running instance is brought
// back on screen in front of the others.
std::unique_ptr<vantorine::platform::Notifier> new_message_box_notifier();

// The system's box (platform/<system>/), shown and dismissed; false when no box could be shown
// at all, which sends the notice to the fallback.
bool show_message_box(std::string_view caption, std::string_view text);

}  // namespace corvane
