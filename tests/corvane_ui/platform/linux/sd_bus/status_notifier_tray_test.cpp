// The status-notifier tray on a private session bus, driven as a panel drives it: a fake
// watcher takes the registration, a bus client reads the item and its menu and clicks them, and
// the test reads the tray's command channel and counts the window's wake-ups.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/frame_loop.h"
#include "look/app_icon.h"
#include "platform/doubles/fake_threads.h"
#include "platform/linux/sd_bus/tray_status_notifier.h"
#include "support/fake_status_notifier_watcher.h"
#include "support/private_session_bus.h"
#include "support/tray_bus_client.h"
#include "support/window_doubles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeStatusNotifierWatcher;
using testing::PrivateSessionBus;
using testing::TrayBusClient;

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

// Points one environment variable elsewhere for the test's lifetime.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class StatusNotifierTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvane-tray-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    for (const char* sub : {"home", "local-app-data", "runtime", "config"}) {
      fs::create_directories(folder_ / sub);
    }
    fs::permissions(folder_ / "runtime", fs::perms::owner_all);
    variables_.push_back(std::make_unique<ScopedVariable>("HOME", (folder_ / "home").string()));
    variables_.push_back(
        std::make_unique<ScopedVariable>("LOCALAPPDATA", (folder_ / "local-app-data").string()));
    variables_.push_back(
        std::make_unique<ScopedVariable>("XDG_RUNTIME_DIR", (folder_ / "runtime").string()));
    variables_.push_back(
        std::make_unique<ScopedVariable>("XDG_CONFIG_HOME", (folder_ / "config").string()));
    bus_ = PrivateSessionBus::start(folder_ / "bus");
    if (!bus_) GTEST_SKIP() << "dbus-daemon could not be started";
    variables_.push_back(
        std::make_unique<ScopedVariable>("DBUS_SESSION_BUS_ADDRESS", bus_->address()));
    client_ = TrayBusClient::connect(bus_->address());
    ASSERT_TRUE(client_);
  }
  void TearDown() override {
    tray_.reset();
    watcher_.reset();
    client_.reset();
    bus_.reset();
    variables_.clear();
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  TrayContext context() {
    return TrayContext{[this] { ++wakes_; }};
  }

  // Starts the watcher and builds the tray, which must register with it.
  void build_registered_tray() {
    watcher_ = FakeStatusNotifierWatcher::start(bus_->address());
    ASSERT_TRUE(watcher_);
    tray_ = build_status_notifier_tray(context(), vantorine::platform::system_threads());
    ASSERT_TRUE(tray_) << "no tray although a watcher is on the bus";
  }

  // Every command waiting on the tray's channel, oldest first.
  std::vector<TrayCommand> commands() {
    std::vector<TrayCommand> taken;
    while (const auto command = tray_->commands().try_receive()) taken.push_back(*command);
    return taken;
  }

  // The menu entry's number, found by its label in the menu's layout.
  std::int32_t entry_id(const std::string& label) {
    const auto root = client_->layout(service(), kMenuPath, 0, -1);
    if (!root) return -1;
    for (const auto& item : root->children) {
      const auto found = item.properties.find("label");
      if (found != item.properties.end() && found->second == label) return item.id;
    }
    return -1;
  }

  bool wait_until_unowned(const std::string& name) {
    for (int n = 0; n < 100; ++n) {
      if (!client_->name_has_owner(name)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  static std::string service() {
    return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  }

  fs::path folder_;
  std::vector<std::unique_ptr<ScopedVariable>> variables_;
  std::unique_ptr<PrivateSessionBus> bus_;
  std::unique_ptr<TrayBusClient> client_;
  std::unique_ptr<FakeStatusNotifierWatcher> watcher_;
  std::unique_ptr<Tray> tray_;
  std::atomic<int> wakes_{0};
};

TEST_F(StatusNotifierTrayTest, TheItemRegistersWithTheWatcherUnderItsOwnBusName) {
  build_registered_tray();
  const auto registrations = watcher_->wait_for_registrations(1, 5s);
  ASSERT_EQ(registrations.size(), 1U);
  EXPECT_EQ(registrations[0].service, service());
  // The name is held by the connection that registered, so the host finds the item there.
  EXPECT_EQ(registrations[0].sender, client_->name_owner(service()));
  EXPECT_EQ(wakes_, 0) << "registering is no command";
  EXPECT_TRUE(commands().empty());
}

TEST_F(StatusNotifierTrayTest, TheItemShowsItsTitleTooltipMenuAndStatus) {
  build_registered_tray();
  const std::string item = service();
  EXPECT_EQ(client_->text_property(item, kItemPath, kItemInterface, "Title"), "Corvane");
  EXPECT_EQ(client_->text_property(item, kItemPath, kItemInterface, "Status"), "Active");
  EXPECT_EQ(client_->text_property(item, kItemPath, kItemInterface, "Category"),
            "ApplicationStatus");
  EXPECT_EQ(client_->text_property(item, kItemPath, kItemInterface, "Menu", "o"), kMenuPath);
  // A left click is the item's own action (Activate), not the menu.
  EXPECT_EQ(client_->bool_property(item, kItemPath, kItemInterface, "ItemIsMenu"), false);
  const auto tip = client_->tool_tip(item);
  ASSERT_TRUE(tip.has_value());
  EXPECT_EQ(tip->title, "Corvane");
  EXPECT_EQ(tip->description, "");
  EXPECT_EQ(client_->text_property(item, kMenuPath, "com.canonical.dbusmenu", "Status"), "normal");
}

TEST_F(StatusNotifierTrayTest, TheIconIsTheDrawnPictureAsBigEndianArgb) {
  build_registered_tray();
  const auto pixmaps = client_->pixmaps_property(service(), "IconPixmap");
  ASSERT_TRUE(pixmaps.has_value());
  ASSERT_EQ(pixmaps->size(), 1U);
  const auto& icon = (*pixmaps)[0];
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.argb.size(), 4096U);

  // Each pixel is the drawn picture's, alpha first: RGBA sent as it is would shift every
  // channel by one.
  const std::vector<std::uint8_t> rgba = draw_app_icon(32, AppIconVariant::Tray);
  for (std::size_t pixel = 0; pixel < 32 * 32; ++pixel) {
    const std::uint8_t* sent = &icon.argb[pixel * 4];
    const std::uint8_t* drawn = &rgba[pixel * 4];
    ASSERT_EQ(sent[0], drawn[3]) << "alpha of pixel " << pixel;
    ASSERT_EQ(sent[1], drawn[0]) << "red of pixel " << pixel;
    ASSERT_EQ(sent[2], drawn[1]) << "green of pixel " << pixel;
    ASSERT_EQ(sent[3], drawn[2]) << "blue of pixel " << pixel;
  }
  const auto at = [&icon](int x, int y) { return &icon.argb[(y * 32 + x) * 4]; };
  // Transparent outside the square, opaque blue inside, lighter at the top.
  EXPECT_EQ(at(0, 0)[0], 0);
  EXPECT_EQ(at(31, 31)[0], 0);
  EXPECT_EQ(at(16, 3)[0], 255);
  EXPECT_GT(at(16, 3)[3], at(16, 3)[1]) << "blue above red";
  EXPECT_GT(at(16, 3)[1] + at(16, 3)[2], at(16, 30)[1] + at(16, 30)[2]) << "lighter at the top";
  // The white outline of the monitor.
  int white = 0;
  for (int pixel = 0; pixel < 32 * 32; ++pixel) {
    const std::uint8_t* p = &icon.argb[pixel * 4];
    if (p[0] == 255 && p[1] >= 230 && p[2] >= 230 && p[3] >= 230) ++white;
  }
  EXPECT_GT(white, 30);
}

TEST_F(StatusNotifierTrayTest, TheMenuListsItsEntriesInOrderWithTheSeparator) {
  build_registered_tray();
  const auto root = client_->layout(service(), kMenuPath, 0, -1);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->id, 0);
  EXPECT_EQ(root->properties.at("children-display"), "submenu");
  ASSERT_EQ(root->children.size(), 5U);
  const std::vector<std::map<std::string, std::string>> expected = {
      {{"label", "打开 Corvane"}}, {{"label", "开始 / 停止共享"}},
      {{"label", "复制本机地址"}}, {{"type", "separator"}},
      {{"label", "退出"}},
  };
  std::vector<std::int32_t> ids;
  for (std::size_t n = 0; n < expected.size(); ++n) {
    EXPECT_EQ(root->children[n].properties, expected[n]) << "entry " << n;
    EXPECT_TRUE(root->children[n].children.empty());
    EXPECT_NE(root->children[n].id, 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), root->children[n].id), 0) << "numbers repeat";
    ids.push_back(root->children[n].id);
  }

  // A host may ask for one entry, for the root without its children, or for some properties.
  const auto quit = client_->layout(service(), kMenuPath, ids[4], -1);
  ASSERT_TRUE(quit.has_value());
  EXPECT_EQ(quit->id, ids[4]);
  EXPECT_EQ(quit->properties.at("label"), "退出");
  const auto bare_root = client_->layout(service(), kMenuPath, 0, 0);
  ASSERT_TRUE(bare_root.has_value());
  EXPECT_TRUE(bare_root->children.empty());
  const auto types_only = client_->layout(service(), kMenuPath, 0, 1, {"type"});
  ASSERT_TRUE(types_only.has_value());
  ASSERT_EQ(types_only->children.size(), 5U);
  EXPECT_TRUE(types_only->children[0].properties.empty());
  EXPECT_EQ(types_only->children[3].properties.at("type"), "separator");
  EXPECT_FALSE(client_->layout(service(), kMenuPath, 99, -1).has_value()) << "no item 99";
}

TEST_F(StatusNotifierTrayTest, EachClickPutsItsCommandOnTheChannelAndWakesTheWindow) {
  build_registered_tray();
  struct Case {
    const char* label;
    TrayCommand command;
  };
  const Case cases[] = {
      {"打开 Corvane", TrayCommand::Show},
      {"开始 / 停止共享", TrayCommand::Toggle},
      {"复制本机地址", TrayCommand::CopyAddr},
      {"退出", TrayCommand::Quit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::int32_t id = entry_id(c.label);
    ASSERT_GT(id, 0);
    const int wakes_before = wakes_;
    // The reply comes after the tray has acted, so the command is on the channel by then.
    EXPECT_EQ(client_->menu_event(service(), kMenuPath, id, "clicked"), "");
    EXPECT_EQ(commands(), std::vector<TrayCommand>{c.command});
    EXPECT_EQ(wakes_ - wakes_before, 1);
  }

  // A left click on the icon shows the window.
  const int wakes_before = wakes_;
  EXPECT_EQ(client_->item_call(service(), "Activate"), "");
  EXPECT_EQ(commands(), std::vector<TrayCommand>{TrayCommand::Show});
  EXPECT_EQ(wakes_ - wakes_before, 1);
}

TEST_F(StatusNotifierTrayTest, OtherEventsAndClicksSendNothing) {
  build_registered_tray();
  const auto root = client_->layout(service(), kMenuPath, 0, -1);
  ASSERT_TRUE(root.has_value());
  ASSERT_EQ(root->children.size(), 5U);
  const std::int32_t show = root->children[0].id;
  const std::int32_t separator = root->children[3].id;

  EXPECT_EQ(client_->menu_event(service(), kMenuPath, show, "hovered"), "");
  EXPECT_EQ(client_->menu_event(service(), kMenuPath, separator, "clicked"), "");
  EXPECT_EQ(client_->menu_event(service(), kMenuPath, 0, "opened"), "");
  EXPECT_EQ(client_->menu_event(service(), kMenuPath, 0, "clicked"), "");
  EXPECT_EQ(client_->menu_event(service(), kMenuPath, 99, "clicked"),
            "org.freedesktop.DBus.Error.InvalidArgs");
  // A middle click, the host's menu request and the wheel.
  for (const char* method : {"SecondaryActivate", "ContextMenu", "Scroll"}) {
    EXPECT_EQ(client_->item_call(service(), method), "") << method;
  }
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(wakes_, 0);
}

// Some hosts ask for properties and send clicks in groups, and ask before opening the menu.
TEST_F(StatusNotifierTrayTest, HostsThatAskInGroupsGetTheSameMenu) {
  build_registered_tray();
  const std::int32_t toggle = entry_id("开始 / 停止共享");
  const std::int32_t quit = entry_id("退出");
  ASSERT_GT(toggle, 0);
  ASSERT_GT(quit, 0);

  const auto items = client_->group_properties(service(), kMenuPath, {toggle, 99, quit}, {});
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 2U) << "the unknown number is left out";
  EXPECT_EQ((*items)[0].id, toggle);
  EXPECT_EQ((*items)[0].properties.at("label"), "开始 / 停止共享");
  EXPECT_EQ((*items)[1].properties.at("label"), "退出");

  // A group of events: the known entry acts, the unknown number is reported back.
  const auto unknown = client_->menu_event_group(
      service(), kMenuPath, {{99, "clicked"}, {toggle, "clicked"}, {quit, "hovered"}});
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(*unknown, std::vector<std::int32_t>{99});
  EXPECT_EQ(commands(), std::vector<TrayCommand>{TrayCommand::Toggle});
  EXPECT_EQ(wakes_, 1);
  EXPECT_FALSE(client_->menu_event_group(service(), kMenuPath, {{99, "clicked"}}).has_value())
      << "a group of unknown numbers only is refused";

  // The menu never changes, so the host need not read it again.
  EXPECT_EQ(client_->about_to_show(service(), kMenuPath, 0), false);
  EXPECT_FALSE(client_->about_to_show(service(), kMenuPath, 99).has_value());
}

TEST_F(StatusNotifierTrayTest, WithoutAWatcherThereIsNoTrayAndTheBusNameIsLeft) {
  EXPECT_EQ(build_status_notifier_tray(context(), vantorine::platform::system_threads()), nullptr);
  EXPECT_TRUE(wait_until_unowned(service()));
}

TEST_F(StatusNotifierTrayTest, WithoutASessionBusThereIsNoTray) {
  const ScopedVariable nowhere("DBUS_SESSION_BUS_ADDRESS",
                               "unix:path=" + (folder_ / "no-bus").string());
  EXPECT_EQ(build_status_notifier_tray(context(), vantorine::platform::system_threads()), nullptr);
}

TEST_F(StatusNotifierTrayTest, AThreadThatCannotStartMeansNoTrayAndNoItem) {
  watcher_ = FakeStatusNotifierWatcher::start(bus_->address());
  ASSERT_TRUE(watcher_);
  vantorine::platform::FakeThreadStarter threads;
  threads.refuse_next(1);
  EXPECT_EQ(build_status_notifier_tray(context(), threads), nullptr);
  EXPECT_EQ(threads.started_names(), std::vector<std::string>{"corvane-tray"});
  EXPECT_TRUE(wait_until_unowned(service()));
}

TEST_F(StatusNotifierTrayTest, DestroyingTheTrayEndsItsThreadAndTakesTheIconAway) {
  build_registered_tray();
  ASSERT_TRUE(client_->name_has_owner(service()));
  // Returns only once the bus thread has been joined.
  tray_.reset();
  EXPECT_TRUE(wait_until_unowned(service()));
  EXPECT_EQ(wakes_, 0);
}

// With the bus gone the tray can send nothing more: its thread ends on its own and the
// window's end of the channel sees it closed.
TEST_F(StatusNotifierTrayTest, ALostBusEndsTheTrayThreadAndClosesTheChannel) {
  build_registered_tray();
  EXPECT_FALSE(tray_->commands().closed());
  watcher_.reset();
  client_.reset();
  bus_->kill();
  bool closed = false;
  for (int n = 0; n < 250 && !closed; ++n) {
    closed = tray_->commands().closed();
    if (!closed) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(closed);
  tray_.reset();  // joins the thread that has ended already
  EXPECT_EQ(wakes_, 0);
}

// A window whose tray has lost the bus is in the same place as one without a tray: hidden, it
// could never come back, so closing it quits.
TEST_F(StatusNotifierTrayTest, ClosingTheWindowQuitsOnceItsTrayHasLostTheBus) {
  build_registered_tray();
  std::vector<std::string> log;
  MainWindow window;
  window.sharing = std::make_unique<testing::ScriptedSharing>(log);
  window.tray = std::move(tray_);
  testing::RecordingCommands commands;

  handle_close_request(window, commands);
  EXPECT_EQ(commands.log, (std::vector<std::string>{"cancel_close", "visible:0"}));
  EXPECT_FALSE(window.quitting);

  watcher_.reset();
  client_.reset();
  bus_->kill();
  for (int n = 0; n < 250 && !window.tray->commands().closed(); ++n) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(window.tray->commands().closed());
  commands.log.clear();
  handle_close_request(window, commands);
  EXPECT_TRUE(commands.log.empty()) << "nothing withdraws the close";
  EXPECT_EQ(log, std::vector<std::string>{"stop_keep"});
  EXPECT_TRUE(window.quitting);
}

TEST_F(StatusNotifierTrayTest, AWatcherThatComesBackGetsTheItemAgain) {
  build_registered_tray();
  ASSERT_EQ(watcher_->wait_for_registrations(1, 5s).size(), 1U);
  EXPECT_TRUE(tray_->icon_shown());
  // The panel restarts: its watcher leaves the bus and a new one takes the name.
  watcher_.reset();
  ASSERT_TRUE(wait_until_unowned("org.kde.StatusNotifierWatcher"));
  // Meanwhile no icon is on screen: a close then quits rather than hide the window for good.
  bool gone = false;
  for (int n = 0; n < 250 && !gone; ++n) {
    gone = !tray_->icon_shown();
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "the tray still counts its icon as shown";
  watcher_ = FakeStatusNotifierWatcher::start(bus_->address());
  ASSERT_TRUE(watcher_);
  const auto registrations = watcher_->wait_for_registrations(1, 5s);
  ASSERT_EQ(registrations.size(), 1U);
  EXPECT_EQ(registrations[0].service, service());
  bool back = false;
  for (int n = 0; n < 250 && !back; ++n) {
    back = tray_->icon_shown();
    if (!back) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(back);
  // The item still answers through the new host.
  const std::int32_t toggle = entry_id("开始 / 停止共享");
  ASSERT_GT(toggle, 0);
  EXPECT_EQ(client_->menu_event(service(), kMenuPath, toggle, "clicked"), "");
  EXPECT_EQ(commands(), std::vector<TrayCommand>{TrayCommand::Toggle});
}

}  // namespace
}  // namespace corvane
