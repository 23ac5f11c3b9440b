#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/clock.h"

namespace vantorine {

// The session's one-second rate windows. Every WebSocket message is counted when the loop reads
// it (not when it arrived); accepted messages are then counted once more by their group.
struct MessageWindows {
  platform::MonoTime window_start;
  std::uint32_t messages_in_window = 0;
  std::uint32_t input_in_window = 0;
  std::uint32_t media_in_window = 0;
};

enum class MessageGroup : std::uint8_t { Input, Media };

// Receive step of every WebSocket message, control frames and close included. The first
// message that arrives 1 s or more after the window's start opens the next window and counts
// as its first. Returns the ending text when the window holds more than 480 messages.
std::optional<std::string_view> count_received_message(MessageWindows& windows,
                                                       platform::MonoTime now);

// Counts a message that passed its checks in its group. Returns the ending text when either
// group holds more than 240 messages in the window.
std::optional<std::string_view> count_accepted_message(MessageWindows& windows, MessageGroup group);

// The browser counts as silent when more than 15 s (15.000 s exactly still passes) have gone by
// while the loop was waiting for it. The loop reads nothing while it handles an event (a slow
// backend call), so that time, `busy_since_receive`, is not counted: a browser that kept talking
// during a long handler is not cut off.
bool browser_silent(platform::MonoTime last_receive_at,
                    std::chrono::steady_clock::duration busy_since_receive, platform::MonoTime now);

}  // namespace vantorine
