/*
 * Tests the limits kept per window of one second that starts at the hello. count_received_message
 * ends the session at the 481st message in a window and opens a new window at the first message
 * one second or more after the start. count_accepted_message gives input and media 240 each.
 * browser_silent leaves handler time out of the silence.
 */
#include "server/websocket/message_windows.h"

#include <gtest/gtest.h>

#include "platform/doubles/fake_clock.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;

TEST(SessionWindows, FourHundredEightyMessagesPassAndTheNextInTheWindowEnds) {
  platform::FakeClock clock;
  MessageWindows windows{clock.now()};
  for (int i = 0; i < 480; ++i) {
    ASSERT_FALSE(count_received_message(windows, clock.now())) << i;
    clock.advance(1ms);
  }
  // After the loop the clock stands at +480 ms; advancing 519 ms more reaches +999 ms, so the
  // 481st message still falls in the first window.
  clock.advance(999ms - 480ms);  // still inside the first second after the hello
  auto ending = count_received_message(windows, clock.now());
  ASSERT_TRUE(ending);
  EXPECT_EQ(*ending, "输入请求过快，已断开连接");
}

TEST(SessionWindows, TheFirstMessageOneSecondAfterTheStartOpensTheNextWindow) {
  platform::FakeClock clock;
  MessageWindows windows{clock.now()};
  for (int i = 0; i < 480; ++i) {
    ASSERT_FALSE(count_received_message(windows, clock.now()));
  }
  // The group counters are preset so that the reset at the new window can be seen.
  windows.input_in_window = 200;
  windows.media_in_window = 200;
  // Exactly one second after the start already counts as the next window: the message opens it and
  // is counted as its first.
  clock.advance(1s);
  ASSERT_FALSE(count_received_message(windows, clock.now()));
  EXPECT_EQ(windows.window_start, clock.now());
  EXPECT_EQ(windows.messages_in_window, 1u);
  EXPECT_EQ(windows.input_in_window, 0u);
  EXPECT_EQ(windows.media_in_window, 0u);
  // The opening message plus these 479 make 480 that pass; the next one ends the session.
  for (int i = 0; i < 479; ++i) {
    ASSERT_FALSE(count_received_message(windows, clock.now()));
  }
  EXPECT_TRUE(count_received_message(windows, clock.now()));
}

TEST(SessionWindows, EachGroupEndsAtItsTwoHundredFortyFirst) {
  struct Case {
    MessageGroup group;
    const char* text;
  };
  for (const Case& c : {Case{MessageGroup::Input, "输入请求过快，已断开连接"},
                        Case{MessageGroup::Media, "媒体/会话请求过快，已断开连接"}}) {
    platform::FakeClock clock;
    MessageWindows windows{clock.now()};
    // The clock never moves, so the two groups share one window; interleaving them shows that 240
    // of each pass side by side.
    for (int i = 0; i < 240; ++i) {
      ASSERT_FALSE(count_accepted_message(windows, c.group));
      // The other group has room of its own.
      ASSERT_FALSE(count_accepted_message(
          windows, c.group == MessageGroup::Input ? MessageGroup::Media : MessageGroup::Input));
    }
    auto ending = count_accepted_message(windows, c.group);
    ASSERT_TRUE(ending);
    EXPECT_EQ(*ending, c.text);
  }
}

TEST(SessionWindows, SilenceCountsOnlyTheTimeSpentWaitingForTheBrowser) {
  platform::FakeClock clock;
  const auto received = clock.now();
  // With no handler time, exactly 15 s of quiet is not yet silence, and one nanosecond more is.
  EXPECT_FALSE(browser_silent(received, 0s, received + 15s));
  EXPECT_TRUE(browser_silent(received, 0s, received + 15s + 1ns));
  // A handler ran for 16 s right after the last message: the browser could not be heard then.
  EXPECT_FALSE(browser_silent(received, 16s, received + 17s));
  // The 16 s spent in the handler extend the limit to 16 + 15 = 31 s after the message.
  EXPECT_FALSE(browser_silent(received, 16s, received + 31s));
  EXPECT_TRUE(browser_silent(received, 16s, received + 31s + 1ms));
}

}  // namespace
}  // namespace vantorine
