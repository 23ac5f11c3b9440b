// Building the window's state: the first snapshot, the automatic start and its notices, the
// update service and the tray seam.
#include <gtest/gtest.h>

#include <memory>

#include "app/create_app.h"
#include "platform/doubles/fake_clock.h"
#include "support/window_doubles.h"

namespace corvane {
namespace {

using testing::ScriptedSharing;
using testing::ScriptedTray;
using testing::ScriptedUpdates;

// The result of one build: the window create_app returned, and a borrowed pointer to the sharing
// double it was handed, which stays null unless create_app called make_sharing.
struct Built {
  MainWindow window;
  ScriptedSharing* sharing = nullptr;
};

class CreateAppTest : public ::testing::Test {
 protected:
  // `script` prepares the controller before create_app sees it.
  Built build(const AppLaunch& launch, const std::function<void(ScriptedSharing&)>& script = {},
              bool with_tray = false) {
    // This is captured by reference in make_sharing and filled only if create_app calls that
    // factory. It is copied into Built only after create_app returns.
    ScriptedSharing* created = nullptr;
    AppServices services;
    // The factory records the device id that create_app passes, so a test can check that the
    // launch's id reaches it. It also runs `script` before handing the double over, so failures
    // and the running flag are in place before the first snapshot.
    services.make_sharing = [&](const std::optional<std::string>& device_id) {
      seen_device_id = device_id;
      auto sharing = std::make_unique<ScriptedSharing>(log);
      if (script) script(*sharing);
      created = sharing.get();
      return std::unique_ptr<SharingBackend>(std::move(sharing));
    };
    services.make_update_service = [] {
      return std::unique_ptr<UpdateService>(std::make_unique<ScriptedUpdates>());
    };
    // with_tray is captured by value because the lambda outlives this call inside services. The
    // flag alone decides whether the tray seam yields a tray or null.
    services.build_tray = [with_tray](const TrayContext&) -> std::unique_ptr<Tray> {
      if (!with_tray) return nullptr;
      return std::make_unique<ScriptedTray>();
    };
    services.clock = &clock;
    // create_app runs inside this initialiser, and `created` is set during it, so Built starts
    // with null and takes the pointer on the next line.
    Built built{create_app(launch, services, TrayContext{}), nullptr};
    built.sharing = created;
    return built;
  }

  // The calls the sharing double makes, in order, as words such as snapshot, password, start and
  // stop. It is shared by every ScriptedSharing the fixture creates.
  std::vector<std::string> log;
  std::optional<std::string> seen_device_id;
  // Nothing here advances the clock, so last_refresh can be compared for equality with now().
  vantorine::platform::FakeClock clock;
};

TEST_F(CreateAppTest, WithoutAutostartTheWindowOpensIdleWithTheStartUpOptions) {
  AppLaunch launch;
  launch.options.port = 9000;
  launch.options.password = "from-command-line";
  launch.device_id = "123456";
  const Built built = build(launch);
  // Without autostart, create_app takes only the first snapshot: no password is generated and
  // nothing is started.
  EXPECT_EQ(log, std::vector<std::string>{"snapshot"});
  EXPECT_EQ(built.window.edited_options.port, 9000);
  EXPECT_EQ(built.window.edited_options.password, "from-command-line");
  EXPECT_EQ(seen_device_id, "123456");
  EXPECT_EQ(built.window.last_refresh, clock.now());
  EXPECT_EQ(built.window.notice, "");
  EXPECT_FALSE(built.window.quitting);
  EXPECT_FALSE(built.window.show_password);
  EXPECT_EQ(built.window.tray, nullptr);
  ASSERT_NE(built.window.updater, nullptr);
}

TEST_F(CreateAppTest, AutostartOutcomes) {
  struct Case {
    const char* name;
    std::string password;
    std::optional<std::string> password_failure;
    std::optional<std::string> start_refusal;
    bool already_running;
    std::string notice;
    std::vector<std::string> calls;
    bool running;
    std::string used_password;
  };
  // Each case scripts the double's password failure, its start refusal and whether it already
  // runs; `calls` is the expected log. An empty password adds a password call before start. A
  // refusal ends after start with no second snapshot. A password failure ends before start and
  // leaves the password empty. An already running controller skips the start and leaves the notice
  // empty.
  const Case cases[] = {
      {"empty password: generated and started",
       "",
       {},
       {},
       false,
       "已自动开始共享",
       {"snapshot", "password", "start", "snapshot"},
       true,
       "generated-pw"},
      {"given password",
       "secret1",
       {},
       {},
       false,
       "已自动开始共享",
       {"snapshot", "start", "snapshot"},
       true,
       "secret1"},
      {"refused",
       "abc",
       {},
       "访问密码至少 6 个字符",
       false,
       "自动开始共享失败: 访问密码至少 6 个字符",
       {"snapshot", "start"},
       false,
       "abc"},
      {"no password to be had",
       "",
       "随机数不可用",
       {},
       false,
       "自动共享失败: 生成密码出错(随机数不可用)",
       {"snapshot", "password"},
       false,
       ""},
      {"already running", "secret1", {}, {}, true, "", {"snapshot"}, true, "secret1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds a fresh window and double, but the log is a fixture field, so it must be
    // cleared here.
    log.clear();
    AppLaunch launch;
    launch.autostart = true;
    launch.options.password = c.password;
    const auto before = clock.now();
    const Built built = build(launch, [&](ScriptedSharing& sharing) {
      sharing.password_failure = c.password_failure;
      sharing.start_refusal = c.start_refusal;
      sharing.status.running = c.already_running;
    });
    EXPECT_EQ(built.window.notice, c.notice);
    EXPECT_EQ(log, c.calls);
    EXPECT_EQ(built.window.status.running, c.running);
    EXPECT_EQ(built.window.edited_options.password, c.used_password);
    // The automatic start does not move the refresh instant of the first snapshot.
    EXPECT_EQ(built.window.last_refresh, before);
  }
}

TEST_F(CreateAppTest, TheTrayComesFromItsSeamAndAnAbsentUpdaterFallsBackToIdle) {
  AppServices services;
  services.make_sharing = [&](const std::optional<std::string>&) {
    return std::unique_ptr<SharingBackend>(std::make_unique<ScriptedSharing>(log));
  };
  // An update factory that returns null must still leave window.updater set, reporting UpdateIdle.
  services.make_update_service = [] { return std::unique_ptr<UpdateService>(); };
  services.build_tray = [](const TrayContext&) -> std::unique_ptr<Tray> {
    return std::make_unique<ScriptedTray>();
  };
  services.clock = &clock;
  const MainWindow window = create_app(AppLaunch{}, services, TrayContext{});
  EXPECT_NE(window.tray, nullptr);
  ASSERT_NE(window.updater, nullptr);
  EXPECT_TRUE(std::holds_alternative<UpdateIdle>(window.updater->update_status().state));
}

TEST(BuildTrayTest, AnswersNoTrayUntilTheStatusNotifierTrayIsBuilt) {
  EXPECT_EQ(build_tray(TrayContext{}), nullptr);
}

}  // namespace
}  // namespace corvane
