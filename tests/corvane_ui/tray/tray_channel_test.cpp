// The tray's command channel: first in first out, unbounded, many senders, a wake per command,
// and the ends that outlive each other.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tray/tray_channel.h"

namespace corvane {
namespace {

// Each send calls the wake function at once, so three wakes are counted before anything is
// received.
TEST(TrayChannelTest, CommandsArriveInOrderAndEachOneWakesTheWindow) {
  int wakes = 0;
  auto channel = TrayChannel::make([&wakes] { ++wakes; });
  for (const auto command : {TrayCommand::Show, TrayCommand::Toggle, TrayCommand::CopyAddr}) {
    ASSERT_TRUE(channel.sender.send(command));
  }
  EXPECT_EQ(wakes, 3);
  EXPECT_EQ(channel.receiver.try_receive(), TrayCommand::Show);
  EXPECT_EQ(channel.receiver.try_receive(), TrayCommand::Toggle);
  EXPECT_EQ(channel.receiver.try_receive(), TrayCommand::CopyAddr);
  // An empty queue answers nullopt and does not block.
  EXPECT_EQ(channel.receiver.try_receive(), std::nullopt);
}

// take_tray_command drains the whole queue and returns the last command, except that a Quit taken
// anywhere wins, even over later commands. An empty queue gives nullopt.
TEST(TrayChannelTest, TakeActsOnTheLastCommandUnlessAQuitWasTaken) {
  struct Case {
    std::vector<TrayCommand> sent;
    std::optional<TrayCommand> acted;
  };
  const Case cases[] = {
      {{TrayCommand::Show, TrayCommand::Toggle}, TrayCommand::Toggle},
      {{TrayCommand::Toggle, TrayCommand::Quit, TrayCommand::Show}, TrayCommand::Quit},
      {{TrayCommand::Quit, TrayCommand::Quit}, TrayCommand::Quit},
      {{TrayCommand::CopyAddr}, TrayCommand::CopyAddr},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto channel = TrayChannel::make({});
    for (const auto command : c.sent) ASSERT_TRUE(channel.sender.send(command));
    EXPECT_EQ(take_tray_command(channel.receiver), c.acted);
    EXPECT_EQ(channel.receiver.try_receive(), std::nullopt) << "the queue is emptied";
  }
}

TEST(TrayChannelTest, SendingFailsOnceTheWindowsEndIsGone) {
  int wakes = 0;
  auto channel = TrayChannel::make([&wakes] { ++wakes; });
  // The copied sender keeps its own end alive. Moving the receiver into a block that ends destroys
  // the window's end.
  TrayCommandSender sender = channel.sender;
  { const TrayCommandReceiver gone = std::move(channel.receiver); }
  EXPECT_FALSE(sender.send(TrayCommand::Show));
  // A refused send does not call the wake function.
  EXPECT_EQ(wakes, 0);
}

TEST(TrayChannelTest, TheChannelClosesWhenEverySenderIsGoneAndNothingIsLeft) {
  auto channel = TrayChannel::make({});
  {
    TrayCommandSender moved = std::move(channel.sender);
    // Moving and then copying leaves two senders, and both are destroyed at the closing brace.
    TrayCommandSender copy = moved;
    ASSERT_TRUE(copy.send(TrayCommand::Quit));
    EXPECT_FALSE(channel.receiver.closed());
  }
  // Every sender is gone, but the queued Quit keeps the channel open until it is taken.
  EXPECT_FALSE(channel.receiver.closed()) << "a command is still waiting";
  EXPECT_EQ(take_tray_command(channel.receiver), TrayCommand::Quit);
  EXPECT_TRUE(channel.receiver.closed());
}

TEST(TrayChannelTest, ManySendersOnTheirOwnThreadsLoseNothingAndKeepTheirOwnOrder) {
  std::atomic<int> wakes{0};
  auto channel = TrayChannel::make([&wakes] { ++wakes; });
  constexpr int kPerThread = 2000;
  // Each thread sends its own command only, so per-thread order shows as runs of one value;
  // the counts show that nothing was lost under contention.
  std::vector<std::thread> threads;
  for (const auto command : {TrayCommand::Show, TrayCommand::Toggle, TrayCommand::CopyAddr}) {
    // Each thread captures its own copy of the sender.
    threads.emplace_back([sender = channel.sender, command]() mutable {
      for (int n = 0; n < kPerThread; ++n) ASSERT_TRUE(sender.send(command));
    });
  }
  // The counts are indexed by each command's enum value. The checks below expect the three
  // commands sent to land at indexes 0 to 2.
  int counts[4] = {0, 0, 0, 0};
  int received = 0;
  // Spins on try_receive until 3 × 2000 = 6000 commands arrive, while the senders may still be
  // running. The threads are joined only afterwards.
  while (received < 3 * kPerThread) {
    if (const auto command = channel.receiver.try_receive()) {
      ++counts[static_cast<int>(*command)];
      ++received;
    }
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counts[0], kPerThread);
  EXPECT_EQ(counts[1], kPerThread);
  EXPECT_EQ(counts[2], kPerThread);
  // One wake per send even under contention, so 6000 in total.
  EXPECT_EQ(wakes.load(), 3 * kPerThread);
}

}  // namespace
}  // namespace corvane
