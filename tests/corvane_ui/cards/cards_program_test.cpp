// The real window with its cards under Xvfb and Mesa's software OpenGL: the cards probe opens
// the desktop program's window with a scripted controller and update service in one named
// state. The tests read the UI trace to find the cards' items, click them with XTest, and
// look at the window's pixels. With CORVANE_CARDS_SCREENSHOTS naming a folder, the screenshots
// of the six states are kept there as PPM files for a person to look at.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <X11/extensions/XTest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "drawing/colour.h"
#include "support/child_process.h"
#include "support/program_under_xvfb.h"
#include "support/test_paths.h"
#include "support/x_window.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantorine::testing::ChildProcess;

constexpr Colour kPanel{11, 18, 32};

// A premultiplied colour drawn over an opaque one.
Colour over(Colour top, Colour bottom) {
  const auto mix = [&](std::uint8_t t, std::uint8_t b) {
    return static_cast<std::uint8_t>(t + b * (255 - top.a) / 255);
  };
  return Colour{mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b), 255};
}

::testing::AssertionResult close_to(Colour seen, Colour wanted, int tolerance = 4) {
  if (std::abs(seen.r - wanted.r) <= tolerance && std::abs(seen.g - wanted.g) <= tolerance &&
      std::abs(seen.b - wanted.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "saw (" << int(seen.r) << "," << int(seen.g) << "," << int(seen.b) << "), wanted ("
         << int(wanted.r) << "," << int(wanted.g) << "," << int(wanted.b) << ")";
}

class CardsProgramTest : public testing::ProgramUnderXvfbTest {
 protected:
  CardsProgramTest() : ProgramUnderXvfbTest("corvane-cards") {}

  void TearDown() override {
    if (probe_ && window_) {
      testing::request_close(display_, *window_);
      probe_->wait_exit(10s);
    }
    probe_.reset();
    ProgramUnderXvfbTest::TearDown();
  }

  // Starts the probe in `state` with the isolated folders and waits for its window.
  bool start(const std::string& state) {
    fs::remove(trace_path());
    auto arguments = program_environment_arguments();
    arguments.insert(arguments.end(),
                     {"CORVANE_UI_TRACE=" + trace_path(),
                      vantorine::testing::bin_path("corvane-cards-probe"), "--state", state});
    probe_ = std::make_unique<ChildProcess>("/usr/bin/env", arguments);
    if (!probe_->started()) return false;
    window_ = wait_for_window(probe_->pid());
    return window_.has_value();
  }

  // The output line that starts with `prefix`, read within a few seconds.
  std::optional<std::string> output_line(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto line = probe_->read_line(1s);
      if (line && line->starts_with(prefix)) return line;
    }
    return std::nullopt;
  }

  void click(const nlohmann::json& item) {
    const auto& rect = item["rect"];
    click_at(*window_, rect[0].get<int>() + rect[2].get<int>() / 2,
             rect[1].get<int>() + rect[3].get<int>() / 2);
  }

  // The window's pixels now; kept as NAME.ppm when screenshots are asked for.
  std::optional<testing::Screenshot> shoot(const std::string& name) {
    std::this_thread::sleep_for(300ms);  // the frame after the last trace line is on screen
    auto shot = testing::screenshot(display_, *window_);
    if (const char* keep = std::getenv("CORVANE_CARDS_SCREENSHOTS"); shot && keep && *keep) {
      fs::create_directories(keep);
      shot->write_ppm((fs::path(keep) / (name + ".ppm")).string());
    }
    return shot;
  }

  // The colour inside the item's frame, `inset` pixels left of the item's own rectangle, at
  // its vertical middle.
  static Colour beside(const testing::Screenshot& shot, const nlohmann::json& item, int inset) {
    const auto& rect = item["rect"];
    return shot.at(rect[0].get<int>() - inset, rect[1].get<int>() + rect[3].get<int>() / 2);
  }
  static Colour inside(const testing::Screenshot& shot, const nlohmann::json& item, int from_left) {
    const auto& rect = item["rect"];
    return shot.at(rect[0].get<int>() + from_left, rect[1].get<int>() + rect[3].get<int>() / 2);
  }

  std::unique_ptr<ChildProcess> probe_;
  std::optional<Window> window_;
};

TEST_F(CardsProgramTest, TheBigButtonStartsAndStopsSharing) {
  ASSERT_TRUE(start("idle"));
  const auto start_button = wait_for_text("share-button", "开始共享");
  ASSERT_TRUE(start_button.has_value());
  click(*start_button);
  EXPECT_EQ(output_line("start_sharing"), "start_sharing port=8787 password=hunter22");
  const auto stop_button = wait_for_text("share-button", "停止共享");
  ASSERT_TRUE(stop_button.has_value());
  EXPECT_TRUE(wait_for_text("notice", "本机共享服务已启动；设备码注册成功后才能远程访问"));
  EXPECT_TRUE(wait_for_text("status-pill", "本机服务运行中 · 远程未就绪"));
  EXPECT_TRUE(wait_for_text("address-local", "http://127.0.0.1:8787"));

  click(*stop_button);
  EXPECT_EQ(output_line("stop_sharing"), "stop_sharing");
  EXPECT_TRUE(wait_for_text("share-button", "开始共享"));
  EXPECT_TRUE(wait_for_text("notice", "共享已停止"));
  EXPECT_TRUE(wait_for_text("status-pill", "共享未启动"));
  EXPECT_TRUE(wait_for_absence("address-local"));
}

TEST_F(CardsProgramTest, CopyingTheInternetAddressFillsTheClipboardWithExactlyIt) {
  ASSERT_TRUE(start("control"));
  const auto copy = wait_for_text("address-p2p-copy", "复制");
  ASSERT_TRUE(copy.has_value());
  const auto size = testing::window_size(display_, *window_);
  if ((*copy)["rect"][1].get<int>() + (*copy)["rect"][3].get<int>() > size.height) {
    scroll(*window_, 30);
  }
  const auto visible = wait_for_text("address-p2p-copy", "复制");
  ASSERT_TRUE(visible.has_value());
  ASSERT_LT((*visible)["rect"][1].get<int>(), size.height) << "the button is scrolled into view";
  click(*visible);
  EXPECT_TRUE(wait_for_text("notice", "已复制: https://relay.example/482913"));
  EXPECT_EQ(clipboard_text(), "https://relay.example/482913");
}

TEST_F(CardsProgramTest, ARefusedInstallIsReportedAtTheBottomOfTheColumn) {
  ASSERT_TRUE(start("update-available"));
  const auto install = wait_for_text("install-update", "一键下载并升级");
  ASSERT_TRUE(install.has_value());
  click(*install);
  EXPECT_EQ(output_line("request_install_update"), "request_install_update");
  EXPECT_TRUE(wait_for_text("notice", "启动更新失败: 没有待安装的更新"));
}

TEST_F(CardsProgramTest, ThePictureSettingsOpenEditableWhileStoppedAndReadOnlyWhileSharing) {
  ASSERT_TRUE(start("idle"));
  auto header = wait_for_text("picture-settings", "高级画面设置");
  ASSERT_TRUE(header.has_value());
  scroll(*window_, 30);
  header = wait_for_text("picture-settings", "高级画面设置");
  ASSERT_TRUE(header.has_value());
  click(*header);
  EXPECT_TRUE(wait_for_text("fps", "30 FPS"));
  EXPECT_TRUE(wait_for_text("codec", "自动 · HEVC 优先"));
  EXPECT_TRUE(wait_for_text("jpeg-width", "1920 px"));
  const auto quality = wait_for_text("jpeg-quality", "75");
  ASSERT_TRUE(quality.has_value());
  EXPECT_FALSE((*quality)["enabled"].get<bool>()) << "greyed out while HEVC comes first";
  scroll(*window_, 30);
  shoot("idle-picture-settings");

  // The toolkit remembers that the section is open; once sharing runs it shows the values.
  scroll(*window_, 30, 4);
  const auto start_button = wait_for_text("share-button", "开始共享");
  ASSERT_TRUE(start_button.has_value());
  ASSERT_GT((*start_button)["rect"][1].get<int>(), 0) << "scrolled back to the top";
  click(*start_button);
  EXPECT_TRUE(wait_for_text("locked-fps", "30 FPS"));
  EXPECT_TRUE(wait_for_text("locked-jpeg-width", "1920 px"));
  EXPECT_TRUE(wait_for_absence("jpeg-quality"));
  scroll(*window_, 30);
  shoot("sharing-picture-settings");
}

TEST_F(CardsProgramTest, CheckAgainAndRetryAskTheServiceForACheck) {
  struct Case {
    const char* state;
    const char* button;
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {"up-to-date", "check-again", "再次检查", "当前已是最新版本 (0.1.3)"},
      {"failed", "retry-check", "重试检查", "更新失败: 下载失败: 校验和不匹配"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    ASSERT_TRUE(start(c.state));
    EXPECT_TRUE(wait_for_text(
        c.state == std::string("failed") ? "update-failed" : "update-up-to-date", c.line));
    const auto button = wait_for_text(c.button, c.text);
    ASSERT_TRUE(button.has_value());
    click(*button);
    EXPECT_EQ(output_line("request_update_check"), "request_update_check");
    testing::request_close(display_, *window_);
    EXPECT_EQ(probe_->wait_exit(10s), 0);
    probe_.reset();
    window_.reset();
  }
}

// Each state: its badge in the pill, and the colours the cards are drawn in.
struct StateCase {
  const char* state;
  const char* pill;
  Colour badge;
};

class CardsScreenshotTest : public CardsProgramTest,
                            public ::testing::WithParamInterface<StateCase> {};

TEST_P(CardsScreenshotTest, TheStateShowsAsDrawn) {
  const StateCase c = GetParam();
  ASSERT_TRUE(start(c.state));
  const auto pill = wait_for_text("status-pill", c.pill);
  ASSERT_TRUE(pill.has_value());
  const auto top = shoot(std::string(c.state) + "-top");
  ASSERT_TRUE(top.has_value());
  // The pill's fill is the badge colour scaled by 0.18 over the panel (4 pixels in from its
  // left edge, away from its text and its rounded corners).
  EXPECT_TRUE(close_to(inside(*top, *pill, 4), over(scaled(c.badge, 0.18F), kPanel)));

  const auto frame = last_frame();
  ASSERT_TRUE(frame.has_value());
  for (const auto& item : (*frame)["items"]) {
    const std::string id = item["id"];
    const int y = item["rect"][1].get<int>() + item["rect"][3].get<int>() / 2;
    if (y < 0 || y >= top->height) continue;
    if (id == "viewer-line") {
      // The strip: the line's colour scaled by 0.14 over the card fill, 5 pixels left of the
      // text inside the strip's margin.
      const Colour line{item["colour"][0], item["colour"][1], item["colour"][2], 255};
      EXPECT_TRUE(close_to(beside(*top, item, 5), over(scaled(line, 0.14F), kCardFill)));
    } else if (id == "share-button") {
      const Colour fill = item["text"] == "开始共享" ? kStartButtonFill : kCardFill;
      EXPECT_TRUE(close_to(inside(*top, item, 12), fill)) << id;
    } else if (id == "install-update") {
      EXPECT_TRUE(close_to(inside(*top, item, 12), kStartButtonFill)) << id;
    }
  }
  scroll(*window_, 30);
  EXPECT_TRUE(shoot(std::string(c.state) + "-bottom").has_value());
}

INSTANTIATE_TEST_SUITE_P(
    SixStates, CardsScreenshotTest,
    ::testing::Values(StateCase{"idle", "共享未启动", kMutedText},
                      StateCase{"p2p-pending", "本机服务运行中 · 远程未就绪", kWarningColour},
                      StateCase{"control", "正在被远程控制", kErrorColour},
                      StateCase{"update-available", "正在被远程控制", kErrorColour},
                      StateCase{"downloading", "共享未启动", kMutedText},
                      StateCase{"failed", "共享未启动", kMutedText}),
    [](const auto& info) {
      std::string name = info.param.state;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
}  // namespace corvane
