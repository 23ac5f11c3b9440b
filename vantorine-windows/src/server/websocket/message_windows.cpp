/*
 * Rate-limits a session's WebSocket messages in one-second windows and detects a silent browser.
 * count_received_message opens each new window and clears both group counters, while
 * count_accepted_message only adds to them. For each message the receive step must therefore run
 * before the accepted step, or a group count would carry into the next window. browser_silent
 * keeps no state.
 */
#include "server/websocket/message_windows.h"

namespace vantorine {
namespace {

constexpr std::uint32_t kMostMessagesPerWindow = 480;
constexpr std::uint32_t kMostGroupMessagesPerWindow = 240;
constexpr std::chrono::seconds kWindow{1};
constexpr std::chrono::seconds kLongestSilence{15};

}  // namespace

std::optional<std::string_view> count_received_message(MessageWindows& windows,
                                                       platform::MonoTime now) {
  // A new window starts only when a message arrives. With a window opened at 0 s, a message at 1.0
  // s starts a fresh window that holds just that message.
  if (now - windows.window_start >= kWindow) {
    windows.window_start = now;
    windows.messages_in_window = 1;
    windows.input_in_window = 0;
    windows.media_in_window = 0;
    return std::nullopt;
  }
  ++windows.messages_in_window;
  // The 480th message in a window still passes, and the 481st returns the ending text.
  if (windows.messages_in_window > kMostMessagesPerWindow) {
    return "输入请求过快，已断开连接";
  }
  return std::nullopt;
}

std::optional<std::string_view> count_accepted_message(MessageWindows& windows,
                                                       MessageGroup group) {
  if (group == MessageGroup::Input) {
    ++windows.input_in_window;
  } else {
    ++windows.media_in_window;
  }
  if (windows.input_in_window > kMostGroupMessagesPerWindow) {
    return "输入请求过快，已断开连接";
  }
  if (windows.media_in_window > kMostGroupMessagesPerWindow) {
    return "媒体/会话请求过快，已断开连接";
  }
  return std::nullopt;
}

bool browser_silent(platform::MonoTime last_receive_at,
                    std::chrono::steady_clock::duration busy_since_receive,
                    platform::MonoTime now) {
  // With 20 s since the last receive and 6 s of it busy, 14 s remain, so the browser is not
  // silent.
  return (now - last_receive_at) - busy_since_receive > kLongestSilence;
}

}  // namespace vantorine
