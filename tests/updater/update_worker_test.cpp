#include "updater/update_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/doubles/fake_clock.h"
#include "updater/start_online_updater.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using vantorine::platform::FakeClock;
using vantorine::platform::MonoTime;

// A receiver that plays a script: each wait records the deadline it was given, then runs the
// step (which may move the clock or the state) and answers what the step says.
class ScriptedReceiver final : public UpdateCommandReceiver {
 public:
  using Step = std::function<ReceivedCommand(MonoTime deadline)>;
  void then(Step step) { steps_.push_back(std::move(step)); }

  ReceivedCommand receive_until(MonoTime deadline) override {
    deadlines.push_back(deadline);
    if (steps_.empty()) return ChannelClosed{};
    Step step = std::move(steps_.front());
    steps_.pop_front();
    return step(deadline);
  }

  std::vector<MonoTime> deadlines;

 private:
  std::deque<Step> steps_;
};

// Jobs that count their calls and answer as scripted.
class CountingJobs final : public UpdateJobs {
 public:
  UpdateCheckOutcome check_for_update() override {
    ++checks;
    return outcome;
  }
  bool install_update(const AvailableUpdate& update, SharedUpdateState&) override {
    installs.push_back(update);
    return hand_over;
  }

  std::atomic<int> checks{0};
  std::vector<AvailableUpdate> installs;
  UpdateCheckOutcome outcome = NoNewerRelease{};
  bool hand_over = false;
};

TEST(UpdateWorker, EveryCommandStartsANewSixHourPeriodAndTheDeadlineStartsACheck) {
  FakeClock clock;
  const MonoTime start = clock.now();
  SharedUpdateState state{std::nullopt};
  CountingJobs jobs;
  ScriptedReceiver commands;
  commands.then([](MonoTime) { return UpdateCommand(CheckCommand{}); });
  commands.then([&](MonoTime) {
    clock.advance(5h);  // five hours later the window asks again
    return UpdateCommand(CheckCommand{});
  });
  commands.then([&](MonoTime deadline) {
    clock.advance(deadline - clock.now());
    return WaitTimedOut{};
  });
  commands.then([&](MonoTime deadline) {
    EXPECT_EQ(jobs.checks.load(), 3);
    EXPECT_TRUE(std::holds_alternative<UpdateUpToDate>(state.status().state));
    // A deadline that passes while an installation is under way starts nothing.
    state.set_update_state(UpdateDownloading{10, "v", 1}, false);
    clock.advance(deadline - clock.now());
    return WaitTimedOut{};
  });
  run_update_worker(commands, state, jobs, clock);

  EXPECT_EQ(jobs.checks.load(), 3);
  ASSERT_EQ(commands.deadlines.size(), 5u);
  EXPECT_EQ(commands.deadlines[0], start + 6h);
  EXPECT_EQ(commands.deadlines[1], start + 6h);
  EXPECT_EQ(commands.deadlines[2], start + 11h);
  EXPECT_EQ(commands.deadlines[3], start + 17h);
  EXPECT_EQ(commands.deadlines[4], start + 23h);
  EXPECT_TRUE(std::holds_alternative<UpdateDownloading>(state.status().state));
}

TEST(UpdateWorker, ADeadlineCheckMovesTheStateToCheckingFirst) {
  FakeClock clock;
  SharedUpdateState state{std::nullopt};
  state.set_update_state(UpdateFailed{"x"}, false);
  struct SeeingJobs final : UpdateJobs {
    SharedUpdateState* state;
    bool saw_checking = false;
    UpdateCheckOutcome check_for_update() override {
      saw_checking = std::holds_alternative<UpdateChecking>(state->status().state);
      return CheckFailure{"更新清单过大，已拒绝"};
    }
    bool install_update(const AvailableUpdate&, SharedUpdateState&) override { return false; }
  } jobs;
  jobs.state = &state;
  ScriptedReceiver commands;
  commands.then([](MonoTime) { return WaitTimedOut{}; });
  run_update_worker(commands, state, jobs, clock);
  EXPECT_TRUE(jobs.saw_checking);
  EXPECT_EQ(std::get<UpdateFailed>(state.status().state).message, "更新清单过大，已拒绝");
}

TEST(UpdateWorker, AnInstallationThatHandsOverEndsTheWorkerAndOneThatFailsDoesNot) {
  FakeClock clock;
  SharedUpdateState state{std::nullopt};
  CountingJobs jobs;
  const AvailableUpdate update{"0.1.4", "v0.1.4", "", "https://h/i", std::string(64, 'f'), 9};
  ScriptedReceiver commands;
  commands.then([&](MonoTime) { return UpdateCommand(InstallCommand{update}); });
  commands.then([&](MonoTime) {
    jobs.hand_over = true;
    return UpdateCommand(InstallCommand{update});
  });
  commands.then([](MonoTime) { return UpdateCommand(CheckCommand{}); });
  run_update_worker(commands, state, jobs, clock);
  EXPECT_EQ(jobs.installs.size(), 2u);
  EXPECT_EQ(jobs.checks.load(), 0);  // the worker ended before the check
  EXPECT_EQ(commands.deadlines.size(), 2u);
}

TEST(UpdateChannel, HandsOutQueuedCommandsInOrderThenReportsTheClosing) {
  UpdateChannel channel = make_update_channel(vantorine::platform::system_clock());
  ASSERT_TRUE(channel.sender->send(CheckCommand{}));
  ASSERT_TRUE(channel.sender->send(InstallCommand{}));
  channel.sender.reset();
  const MonoTime far = vantorine::platform::system_clock().now() + 1h;
  EXPECT_TRUE(std::holds_alternative<CheckCommand>(
      std::get<UpdateCommand>(channel.receiver->receive_until(far))));
  EXPECT_TRUE(std::holds_alternative<InstallCommand>(
      std::get<UpdateCommand>(channel.receiver->receive_until(far))));
  EXPECT_TRUE(std::holds_alternative<ChannelClosed>(channel.receiver->receive_until(far)));
}

TEST(UpdateChannel, AWaitEndsAtItsDeadlineOnTheClock) {
  UpdateChannel channel = make_update_channel(vantorine::platform::system_clock());
  const MonoTime deadline = vantorine::platform::system_clock().now() + 20ms;
  EXPECT_TRUE(std::holds_alternative<WaitTimedOut>(channel.receiver->receive_until(deadline)));
  EXPECT_GE(vantorine::platform::system_clock().now(), deadline);
}

TEST(UpdateWorker, ClosingTheChannelDuringASixHourWaitEndsTheWorkerPromptly) {
  UpdateChannel channel = make_update_channel(vantorine::platform::system_clock());
  SharedUpdateState state{std::nullopt};
  CountingJobs jobs;
  std::atomic<bool> ended{false};
  std::thread worker([&] {
    run_update_worker(*channel.receiver, state, jobs, vantorine::platform::system_clock());
    ended = true;
  });
  ASSERT_TRUE(channel.sender->send(CheckCommand{}));
  while (jobs.checks.load() == 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);  // the worker is back in its six-hour wait
  EXPECT_FALSE(ended.load());
  channel.sender.reset();
  worker.join();
  EXPECT_TRUE(ended.load());
  EXPECT_TRUE(std::holds_alternative<UpdateUpToDate>(state.status().state));
}

}  // namespace
}  // namespace corvane
