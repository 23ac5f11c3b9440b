/*
 * Tests OnlineUpdater and start_online_updater. The updater shares a SharedUpdateState with a
 * worker and sends CheckCommand or InstallCommand values to it over an UpdateChannel. A request
 * first checks the current state: checks go out only from resting states, installs only from
 * Available with a release pending. The request then moves the state (to Checking, or to
 * Downloading at 0 bytes) and queues the command. When a send fails, the state becomes Failed.
 * Check outcomes stored into the state replace both the shown state and the pending release, while
 * the restart request and the notice from the last installation stay as they were. The
 * start_online_updater tests use scripted UpdateJobs to cover a worker that cannot start, the
 * first check queued at start, and shutdown that cancels a hanging check and joins the worker.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/doubles/fake_clock.h"
#include "platform/doubles/fake_threads.h"
#include "updater/online_updater.h"
#include "updater/shared_update_state.h"
#include "updater/start_online_updater.h"
#include "updater/update_channel.h"

namespace corvane {
namespace {

using vantorine::platform::FakeClock;

// The display text "Corvane 0.1.4" is what the status shows as the version, and 1234 is what it
// shows as the size.
AvailableUpdate release_0_1_4() {
  return AvailableUpdate{
      "0.1.4", "Corvane 0.1.4", "修复", "https://host/i.exe", std::string(64, 'a'), 1234};
}

// An OnlineUpdater over a real channel whose receiving end the test reads (or drops).
struct ServiceFixture {
  // The channel's receive deadlines run on this fake clock, so receive_until(clock.now()) returns
  // at once instead of blocking.
  FakeClock clock;
  // Holds the notice from the last installation, which status reports as last_error.
  std::shared_ptr<SharedUpdateState> state =
      std::make_shared<SharedUpdateState>(std::optional<std::string>("上次安装未完成: x"));
  // Declared before updater, so the channel exists when its sender is moved into the updater. The
  // receiver stays here for the test to drain, or to reset so that the worker looks gone.
  UpdateChannel channel = make_update_channel(clock);
  OnlineUpdater updater{state, std::move(channel.sender)};

  // Every command queued so far.
  std::vector<UpdateCommand> sent() {
    // Drains the queue. Anything other than an UpdateCommand (an empty queue, or a closed channel)
    // ends the loop, so a call returns only the commands sent since the previous call.
    std::vector<UpdateCommand> commands;
    for (;;) {
      ReceivedCommand received = channel.receiver->receive_until(clock.now());
      if (!std::holds_alternative<UpdateCommand>(received)) return commands;
      commands.push_back(std::get<UpdateCommand>(std::move(received)));
    }
  }
  // Stores the release as a check outcome, which both shows Available and keeps the release
  // pending.
  void make_available() { state->store_check_outcome(release_0_1_4()); }
};

// Records a failure when the state holds another alternative, but returns a static default T
// instead of throwing, so the caller can go on reading fields.
template <typename T>
const T& state_as(const UpdateStatus& status) {
  EXPECT_TRUE(std::holds_alternative<T>(status.state)) << "state index " << status.state.index();
  static const T empty{};
  const T* value = std::get_if<T>(&status.state);
  return value != nullptr ? *value : empty;
}

TEST(UpdateService, ANewRecordIsCheckingTheRunningReleaseWithTheLastInstallationsNotice) {
  ServiceFixture fixture;
  UpdateStatus status = fixture.updater.update_status();
  state_as<UpdateChecking>(status);
  EXPECT_EQ(status.current_version, "0.1.3");
  EXPECT_EQ(status.last_error, std::optional<std::string>("上次安装未完成: x"));
  EXPECT_FALSE(status.restart_requested);
}

// Idle, UpToDate, Available and Failed let a check through and end in Checking. While Checking,
// Downloading or Installing, the request sends nothing and leaves the alternative as it was.
TEST(UpdateService, ACheckIsSentFromEveryRestingStateAndNeverWhileWorkIsUnderWay) {
  struct Case {
    const char* name;
    UpdateState from;
    bool sends;
  };
  const Case cases[] = {
      {"Idle", UpdateIdle{}, true},
      {"UpToDate", UpdateUpToDate{}, true},
      {"Available", UpdateAvailable{1, "v", "n"}, true},
      {"Failed", UpdateFailed{"x"}, true},
      {"Checking", UpdateChecking{}, false},
      {"Downloading", UpdateDownloading{5, "v", 1}, false},
      {"Installing", UpdateInstalling{"v"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceFixture fixture;
    // The second argument sets the restart request, as a later test shows when it reads
    // restart_requested back.
    fixture.state->set_update_state(c.from, false);
    fixture.updater.request_update_check();
    EXPECT_EQ(fixture.sent().size(), c.sends ? 1u : 0u);
    const UpdateState after = fixture.updater.update_status().state;
    if (c.sends) {
      EXPECT_TRUE(std::holds_alternative<UpdateChecking>(after));
    } else {
      EXPECT_EQ(after.index(), c.from.index());
    }
  }
}

// The first call moves the state to Checking, which is busy, so the second call is refused and
// only one command goes out.
TEST(UpdateService, TwoClicksOnCheckSendOneCheck) {
  ServiceFixture fixture;
  fixture.state->set_update_state(UpdateUpToDate{}, false);
  fixture.updater.request_update_check();
  fixture.updater.request_update_check();
  std::vector<UpdateCommand> sent = fixture.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<CheckCommand>(sent[0]));
}

// A pending release is not enough: install also needs the Available state. On refusal neither the
// state nor the queue changes.
TEST(UpdateService, InstallIsRefusedOutsideAvailableEvenWithAReleasePending) {
  for (const UpdateState& from : std::vector<UpdateState>{UpdateIdle{}, UpdateChecking{},
                                                          UpdateUpToDate{}, UpdateFailed{"x"}}) {
    SCOPED_TRACE(from.index());
    ServiceFixture fixture;
    fixture.make_available();  // leaves a pending release behind
    fixture.state->set_update_state(from, false);
    vantorine::Status refused = fixture.updater.request_install_update();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error_text(), "请先检查并等待可用的新版本");
    EXPECT_EQ(fixture.updater.update_status().state.index(), from.index());
    EXPECT_TRUE(fixture.sent().empty());
  }
}

// Available set directly with no release stored has nothing to send, so install is refused with
// the "no update" text and the state stays Available.
TEST(UpdateService, InstallWithoutAPendingReleaseIsRefused) {
  ServiceFixture fixture;
  fixture.state->set_update_state(UpdateAvailable{1, "v", ""}, false);
  vantorine::Status refused = fixture.updater.request_install_update();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_text(), "当前没有可用更新");
  state_as<UpdateAvailable>(fixture.updater.update_status());
}

TEST(UpdateService, InstallSendsThePendingReleaseAndShowsZeroBytesDownloaded) {
  ServiceFixture fixture;
  fixture.make_available();
  UpdateStatus shown = fixture.updater.update_status();
  // The card shows the display text, never the manifest's raw version.
  EXPECT_EQ(state_as<UpdateAvailable>(shown).version, "Corvane 0.1.4");
  EXPECT_EQ(state_as<UpdateAvailable>(shown).size, std::optional<std::uint64_t>(1234));

  // Total comes from the release's size (1234), the version from its display text, and the count
  // starts at 0. The whole release travels in the command.
  ASSERT_TRUE(fixture.updater.request_install_update().ok());
  const UpdateStatus after = fixture.updater.update_status();
  const auto& downloading = state_as<UpdateDownloading>(after);
  EXPECT_EQ(downloading.total, std::optional<std::uint64_t>(1234));
  EXPECT_EQ(downloading.version, "Corvane 0.1.4");
  EXPECT_EQ(downloading.downloaded, 0u);
  std::vector<UpdateCommand> sent = fixture.sent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<InstallCommand>(sent[0]));
  EXPECT_EQ(std::get<InstallCommand>(sent[0]).update, release_0_1_4());
}

// Asking again while a download or installation runs reports success, sends nothing and leaves the
// state alone.
TEST(UpdateService, InstallWhileDownloadingOrInstallingSucceedsAndSendsNothing) {
  for (const UpdateState& from :
       std::vector<UpdateState>{UpdateDownloading{5, "v", 1}, UpdateInstalling{"v"}}) {
    ServiceFixture fixture;
    fixture.make_available();
    fixture.state->set_update_state(from, from.index() == 5);
    EXPECT_TRUE(fixture.updater.request_install_update().ok());
    EXPECT_TRUE(fixture.sent().empty());
    EXPECT_EQ(fixture.updater.update_status().state.index(), from.index());
  }
}

TEST(UpdateService, AnUnusableRecordRefusesTheInstallationButStillAnswersTheOthers) {
  ServiceFixture fixture;
  fixture.make_available();
  // After poison, only install is refused. Reading the status still shows Available, and a check
  // still moves the state to Checking and is queued.
  fixture.state->poison();
  vantorine::Status refused = fixture.updater.request_install_update();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_text(), "更新状态不可用");
  state_as<UpdateAvailable>(fixture.updater.update_status());
  fixture.updater.request_update_check();
  state_as<UpdateChecking>(fixture.updater.update_status());
  EXPECT_EQ(fixture.sent().size(), 1u);
}

TEST(UpdateService, CommandsToAGoneWorkerFailWithItsText) {
  ServiceFixture fixture;
  fixture.make_available();
  // With the receiver gone, the send fails. Install returns the worker-gone text and the state
  // becomes Failed with the same text. A later check from UpToDate fails the same way and does not
  // request a restart.
  fixture.channel.receiver.reset();
  vantorine::Status refused = fixture.updater.request_install_update();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_text(), "更新线程已退出");
  EXPECT_EQ(state_as<UpdateFailed>(fixture.updater.update_status()).message, "更新线程已退出");

  fixture.state->set_update_state(UpdateUpToDate{}, false);
  fixture.updater.request_update_check();
  UpdateStatus status = fixture.updater.update_status();
  EXPECT_EQ(state_as<UpdateFailed>(status).message, "更新线程已退出");
  EXPECT_FALSE(status.restart_requested);
}

TEST(UpdateService, CheckOutcomesReplaceTheStateAndThePendingReleaseButNotTheRestartRequest) {
  ServiceFixture fixture;
  fixture.make_available();
  // NoNewerRelease clears the pending release as well as the Available state. Forcing Available
  // back afterwards therefore finds nothing to install.
  fixture.state->store_check_outcome(NoNewerRelease{});
  state_as<UpdateUpToDate>(fixture.updater.update_status());
  fixture.state->set_update_state(UpdateAvailable{1, "v", ""}, false);
  EXPECT_EQ(fixture.updater.request_install_update().error_text(), "当前没有可用更新");

  fixture.make_available();
  // A CheckFailure also clears the pending release, and its message becomes the Failed text.
  fixture.state->store_check_outcome(CheckFailure{"请求更新服务器失败: x"});
  EXPECT_EQ(state_as<UpdateFailed>(fixture.updater.update_status()).message,
            "请求更新服务器失败: x");
  fixture.state->set_update_state(UpdateAvailable{1, "v", ""}, false);
  EXPECT_EQ(fixture.updater.request_install_update().error_text(), "当前没有可用更新");

  // A restart already requested outlives the check outcome that follows it.
  fixture.state->set_update_state(UpdateInstalling{"v"}, true);
  fixture.state->store_check_outcome(NoNewerRelease{});
  EXPECT_TRUE(fixture.updater.update_status().restart_requested);
}

TEST(UpdateService, AFailedInstallationKeepsThePendingReleaseButNeedsANewCheck) {
  ServiceFixture fixture;
  fixture.make_available();
  ASSERT_TRUE(fixture.updater.request_install_update().ok());
  // Failed refuses install even though the release is still kept.
  fixture.state->set_update_state(UpdateFailed{"安装包 SHA-256 校验失败，已拒绝安装"}, false);
  EXPECT_EQ(fixture.updater.request_install_update().error_text(), "请先检查并等待可用的新版本");
  // Were the state Available again (as after a check), the kept release is what is sent.
  fixture.state->set_update_state(UpdateAvailable{1, "v", ""}, false);
  // Discards the install command queued earlier, so the next drain holds only the new one.
  fixture.sent();
  ASSERT_TRUE(fixture.updater.request_install_update().ok());
  std::vector<UpdateCommand> sent = fixture.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<InstallCommand>(sent[0]).update, release_0_1_4());
}

// last_error is fixed when the state is built. Neither installs nor check outcomes change it.
TEST(UpdateService, TheLastInstallationsNoticeNeverChanges) {
  ServiceFixture fixture;
  fixture.make_available();
  ASSERT_TRUE(fixture.updater.request_install_update().ok());
  fixture.state->set_update_state(UpdateInstalling{"v"}, true);
  fixture.state->store_check_outcome(CheckFailure{"x"});
  EXPECT_EQ(fixture.updater.update_status().last_error,
            std::optional<std::string>("上次安装未完成: x"));
}

// Jobs for a worker that never starts. The worker can only give trivial answers here.
class NeverRunJobs final : public UpdateJobs {
 public:
  UpdateCheckOutcome check_for_update() override { return NoNewerRelease{}; }
  bool install_update(const AvailableUpdate&, SharedUpdateState&) override { return false; }
};

TEST(StartOnlineUpdater, AWorkerThatCannotStartLeavesAServiceWhoseCommandsFail) {
  FakeClock clock;
  vantorine::platform::FakeThreadStarter threads;
  // The first start fails. The starter still records the requested name. The state becomes Failed
  // with the start-failure prefix and the OS text, and later commands fail with the worker-gone
  // text because nothing receives them.
  threads.refuse_next(1, "Resource temporarily unavailable (os error 11)");
  std::unique_ptr<OnlineUpdater> updater = start_online_updater(
      threads, clock, std::make_unique<NeverRunJobs>(), std::optional<std::string>());
  EXPECT_EQ(threads.started_names(), std::vector<std::string>{"corvane-update-worker"});
  UpdateStatus status = updater->update_status();
  EXPECT_EQ(state_as<UpdateFailed>(status).message,
            "无法启动更新线程: Resource temporarily unavailable (os error 11)");
  updater->request_update_check();
  EXPECT_EQ(state_as<UpdateFailed>(updater->update_status()).message, "更新线程已退出");
}

// A real clock drives the worker. The state leaving Checking and showing this release's display
// text shows that a first check was queued at start and its outcome was stored.
TEST(StartOnlineUpdater, StartsTheNamedWorkerAndQueuesTheFirstCheck) {
  vantorine::platform::FakeThreadStarter threads;
  class AvailableJobs final : public UpdateJobs {
   public:
    UpdateCheckOutcome check_for_update() override { return release_0_1_4(); }
    bool install_update(const AvailableUpdate&, SharedUpdateState&) override { return false; }
  };
  std::unique_ptr<OnlineUpdater> updater =
      start_online_updater(threads, vantorine::platform::system_clock(),
                           std::make_unique<AvailableJobs>(), std::optional<std::string>());
  EXPECT_EQ(threads.started_names(), std::vector<std::string>{"corvane-update-worker"});
  // Polls every 1 ms for up to 10 s, so a slow worker does not make the test flaky.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::holds_alternative<UpdateChecking>(updater->update_status().state) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(state_as<UpdateAvailable>(updater->update_status()).version, "Corvane 0.1.4");
}

// A check that waits on "the network" until it is cancelled, as a check against a server that
// accepts and never answers does.
class HangingCheckJobs final : public UpdateJobs {
 public:
  // Shared by the test and the jobs. entered and cancelled are read and written under mutex.
  // returned is atomic so the test can read it after the reset without locking.
  struct Probe {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool cancelled = false;
    std::atomic<bool> returned{false};
  };
  explicit HangingCheckJobs(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {}

  // Marks entry and wakes the test, then blocks until cancel() sets cancelled. Only then does it
  // return, so returned is true only once a cancel has come.
  UpdateCheckOutcome check_for_update() override {
    std::unique_lock lock(probe_->mutex);
    probe_->entered = true;
    probe_->changed.notify_all();
    probe_->changed.wait(lock, [&] { return probe_->cancelled; });
    probe_->returned = true;
    return CheckFailure{"stopped"};
  }
  bool install_update(const AvailableUpdate&, SharedUpdateState&) override { return false; }
  // Sets the flag under the same mutex the wait uses, so a cancel cannot fall between the check of
  // the predicate and the sleep and be missed.
  void cancel() override {
    std::lock_guard lock(probe_->mutex);
    probe_->cancelled = true;
    probe_->changed.notify_all();
  }

 private:
  std::shared_ptr<Probe> probe_;
};

TEST(StartOnlineUpdater, DroppingTheServiceStopsTheCheckInProgressAndJoinsTheWorker) {
  auto probe = std::make_shared<HangingCheckJobs::Probe>();
  std::unique_ptr<OnlineUpdater> updater = start_online_updater(
      vantorine::platform::system_threads(), vantorine::platform::system_clock(),
      std::make_unique<HangingCheckJobs>(probe), std::optional<std::string>());
  {
    // Waits until the worker is inside the check, so the reset below meets a check in progress,
    // not one that has not started.
    std::unique_lock lock(probe->mutex);
    ASSERT_TRUE(
        probe->changed.wait_for(lock, std::chrono::seconds(10), [&] { return probe->entered; }));
  }
  const auto before = std::chrono::steady_clock::now();
  updater.reset();
  // The worker has ended by the time the service is gone: nothing of it runs on while the
  // program ends.
  EXPECT_TRUE(probe->returned.load());
  // A count of 1 means the worker's copy of the jobs, and with it the worker thread, is gone. The
  // 1 s limit shows that the reset cancelled the check instead of waiting out a timeout.
  EXPECT_EQ(probe.use_count(), 1) << "the worker still holds its jobs";
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

}  // namespace
}  // namespace corvane
