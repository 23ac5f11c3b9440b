// The whole column in six states, drawn through the recording surface: which cards appear, in
// which order, and what each shows.
#include <gtest/gtest.h>

#include <algorithm>

#include "cards/main_column.h"
#include "platform/doubles/fake_clock.h"
#include "support/recording_ui.h"
#include "support/window_doubles.h"

namespace corvane {
namespace {

// Puts the sharing and updates doubles into the window and keeps a raw pointer to the updates
// double. Tests set update states through that pointer after ownership has moved.
class MainColumnStatesTest : public ::testing::Test {
 protected:
  MainColumnStatesTest() {
    auto sharing = std::make_unique<testing::ScriptedSharing>(log_);
    window_.sharing = std::move(sharing);
    auto updates = std::make_unique<testing::ScriptedUpdates>();
    updates_ = updates.get();
    window_.updater = std::move(updates);
    window_.edited_options.password = "hunter22";
  }

  // Marks sharing as running on port 8787 with p2p on and capture ready at 1920×1080 and 30 FPS.
  // p2p_ready adds the device code and relay URL. control sets both the viewer and the control
  // flag, so this helper never builds a view-only state. The notice is the start notice, which the
  // status area replaces while the URL is pending.
  void share(bool p2p_ready, bool control) {
    window_.status.running = true;
    window_.status.port = 8787;
    window_.status.local_url = "http://127.0.0.1:8787";
    window_.status.p2p = true;
    window_.status.capture = CaptureReady{1920, 1080, 30};
    if (p2p_ready) {
      window_.status.device_code = "482913";
      window_.status.p2p_url = "https://relay.example/482913";
    }
    window_.status.viewer_connected = control;
    window_.status.remote_control = control;
    window_.notice = "共享已开始";
  }

  // Every item but the ends of groups, as "kind:id:text".
  std::vector<std::string> draw() {
    testing::RecordingUi ui;
    draw_main_column(window_, ui, services_);
    std::vector<std::string> sequence;
    for (const auto& item : ui.items) {
      // Layout items and the title, release and build ids are dropped, so the snapshots hold only
      // the content that changes with state.
      if (item.kind == "end" || item.kind == "next_row" || item.kind == "gap" ||
          item.kind == "row" || item.kind == "stack" || item.kind == "trailing" ||
          item.kind == "grid" || item.kind == "tooltip" || item.id == "title" ||
          item.id == "release" || item.id == "build") {
        continue;
      }
      sequence.push_back(item.kind + ":" + item.id + ":" + item.text);
      // If several pills are drawn, the colour of the last one is kept.
      if (item.kind == "pill") pill_colour_ = item.colour;
    }
    return sequence;
  }

  std::vector<std::string> log_;
  testing::ScriptedUpdates* updates_ = nullptr;
  MainWindow window_;
  Colour pill_colour_;
  testing::RecordingCommands commands_;
  testing::RecordingClipboard clipboard_;
  vantorine::platform::FakeClock clock_;
  // Declared after the three objects it refers to, since members are initialised in declaration
  // order.
  FrameServices services_{commands_, clipboard_, clock_};
};

using Lines = std::vector<std::string>;

// Concatenates the parts in the order given, which lets each test spell the column card by card.
Lines join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The same hero card as in the hero test, but its gaps are gone because draw() filters them out.
const Lines kIdleHero = {
    "frame:hero-card:",
    "text:hero-heading:随时开始安全共享",
    "text:hero-description:共享这台电脑的画面，让远端浏览器安全地查看与控制。",
    "button:share-button:开始共享",
};
const Lines kEditableConnection = {
    "frame:connection-card:",
    "text:connection-heading:连接设置",
    "text:port-label:端口",
    "field:port:8787",
    "text:password-label:访问密码",
    "field:password:hunter22",
    "checkbox:show-password:显示",
    "button:copy-password:复制",
    "button:regenerate-password:重新生成",
    "text:remember-label:记住密码",
    "checkbox:remember-password:记住访问密码",
    "text:remember-hint:Windows 用户加密，不保存明文",
    "text:device-code-label:设备码",
    "text:device-code-rule:新设备默认生成 6 位数字（兼容原设备码）",
    "text:device-code-hint:启动共享后由服务器确认并显示，用户不能手动选择。",
    "text:discovery-label:设备发现",
    "checkbox:allow-lan:允许内网 / VPN 连接",
    "checkbox:allow-p2p:允许互联网 P2P 连接",
};

// An empty code shows the pending device-code text and leaves out the confirmed rows. A non-empty
// code appends the confirmed label, the code and its copy button at the end. The password is never
// shown in plain text here, only as a mask.
Lines locked_connection(const std::string& device_code) {
  Lines lines = {
      "frame:connection-card:",
      "text:connection-heading:连接设置",
      "text:locked-port-label:端口",
      "text:locked-port:8787",
      "text:locked-password-label:访问密码",
      "text:locked-password:••••••••••••",
      "text:locked-remember-label:记住密码",
      "text:locked-remember:不保存",
      "text:locked-device-code-label:设备码",
      "text:locked-device-code:" + (device_code.empty() ? "正在申请…" : device_code),
      "text:locked-lan-label:内网 / VPN",
      "text:locked-lan:未启用",
      "text:locked-p2p-label:互联网 P2P",
      "text:locked-p2p:已启用",
      "text:settings-locked:共享运行中,设置已锁定;停止后可修改",
      "checkbox:show-current-password:显示当前访问密码",
      "button:copy-current-password:复制当前密码",
  };
  if (!device_code.empty()) {
    lines.insert(lines.end(), {"text:device-code-confirmed:已确认设备码",
                               "text:device-code:" + device_code, "button:copy-device-code:复制"});
  }
  return lines;
}

// Closed, the picture card is only its header.
const Lines kPictureClosed = {"frame:picture-card:", "header:picture-settings:高级画面设置"};
const Lines kStatusTop = {"separator::"};
const std::string kCaptureLine = "text:capture:采集就绪: 1920×1080 · 目标 30 FPS（非实测帧率）";
const std::string kCodecHint =
    "text:codec-hint:此选项控制主机编码；浏览器解码由 Windows / 浏览器决定。";

const Lines kControlledHero = {
    "frame:hero-card:",
    "text:hero-heading:远程访问已开启",
    "text:hero-description:访客需要访问密码。停止共享将同时结束画面与控制。",
    "frame:viewer-strip:",
    "text:viewer-line:⚠ 正在被远程控制：远端可以操作鼠标和键盘",
    "button:share-button:停止共享",
};
// With one LAN URL and the relay URL present, every address gets a copy button. LAN ids are
// numbered from 0 by position.
const Lines kAllAddresses = {
    "frame:addresses-card:",
    "text:addresses-heading:连接地址",
    "text:address-local-label:本机",
    "text:address-local:http://127.0.0.1:8787",
    "button:address-local-copy:复制",
    "text:address-lan-0-label:局域网",
    "text:address-lan-0:http://192.168.1.20:8787",
    "button:address-lan-0-copy:复制",
    "text:address-p2p-label:互联网(P2P)",
    "text:address-p2p:https://relay.example/482913",
    "button:address-p2p-copy:复制",
};

// A default status draws no addresses card, no capture line and no notice. The empty log shows
// that drawing alone made no call on the sharing double.
TEST_F(MainColumnStatesTest, Idle) {
  EXPECT_EQ(draw(), join({{"pill:status-pill:共享未启动"},
                          kIdleHero,
                          kEditableConnection,
                          kPictureClosed,
                          kStatusTop,
                          {kCodecHint}}));
  EXPECT_EQ(pill_colour_, kMutedText);
  EXPECT_TRUE(log_.empty());
}

// With the URL pending, the p2p address row shows a not-enabled text and no copy button. The
// device code shows as pending. The capture-encoder line appears because no viewer is connected,
// and the start notice is replaced by the waiting text.
TEST_F(MainColumnStatesTest, RunningWithTheInternetAddressPending) {
  share(false, false);
  EXPECT_EQ(draw(),
            join({{"pill:status-pill:本机服务运行中 · 远程未就绪"},
                  {"frame:hero-card:", "text:hero-heading:本机服务已启动，远程访问尚未就绪",
                   "text:hero-description:请等待设备码注册成功；采集就绪不代表已能从互联网连接。",
                   "frame:viewer-strip:", "text:viewer-line:等待远程用户连接；HEVC 编码待机",
                   "button:share-button:停止共享"},
                  locked_connection(""),
                  {"frame:addresses-card:", "text:addresses-heading:连接地址",
                   "text:address-local-label:本机", "text:address-local:http://127.0.0.1:8787",
                   "button:address-local-copy:复制", "text:address-p2p-label:互联网(P2P)",
                   "text:address-p2p:未启用"},
                  kPictureClosed,
                  kStatusTop,
                  {kCaptureLine, "text:capture-encoder:远程未连接：HEVC/MFT 编码器尚未启动",
                   kCodecHint, "text:notice:本机共享服务已启动；设备码注册成功后才能远程访问"}}));
  EXPECT_EQ(pill_colour_, kWarningColour);
}

// A connected viewer removes the capture-encoder line. Because the relay URL is present, the start
// notice is shown unchanged.
TEST_F(MainColumnStatesTest, RunningWithControl) {
  share(true, true);
  window_.status.lan_urls = {"http://192.168.1.20:8787"};
  EXPECT_EQ(draw(), join({{"pill:status-pill:正在被远程控制"},
                          kControlledHero,
                          locked_connection("482913"),
                          kAllAddresses,
                          kPictureClosed,
                          kStatusTop,
                          {kCaptureLine, kCodecHint, "text:notice:共享已开始"}}));
  EXPECT_EQ(pill_colour_, kErrorColour);
}

// The update card sits between the hero and the connection card. 3145728 bytes is 3 × 1048576,
// shown as "3.0 MB", so sizes are divided by 1048576 and shown to one decimal.
TEST_F(MainColumnStatesTest, UpdateAvailableWhileSharing) {
  share(true, true);
  window_.status.lan_urls = {"http://192.168.1.20:8787"};
  updates_->status.state = UpdateAvailable{3145728, "0.2.0", "修复了连接问题"};
  EXPECT_EQ(draw(),
            join({{"pill:status-pill:正在被远程控制"},
                  kControlledHero,
                  {"frame:update-card:", "text:update-heading:在线更新",
                   "text:current-version:当前版本: 0.1.3", "text:update-version:发现新版本 0.2.0",
                   "text:update-notes:修复了连接问题", "text:update-size:安装包大小: 3.0 MB",
                   "text:update-warning:下载不影响当前共享；安装时会断开远程连接，并重启应用。",
                   "button:install-update:一键下载并升级"},
                  locked_connection("482913"),
                  kAllAddresses,
                  kPictureClosed,
                  kStatusTop,
                  {kCaptureLine, kCodecHint, "text:notice:共享已开始"}}));
}

// With no total, the progress item shows only the downloaded amount: 5 × 1048576 + 104858 =
// 5347738 bytes, about 5.1000003 MB, printed as "5.1 MB".
TEST_F(MainColumnStatesTest, DownloadingWithNoTotal) {
  updates_->status.state = UpdateDownloading{std::nullopt, "0.2.0", 5 * 1048576 + 104858};
  EXPECT_EQ(draw(),
            join({{"pill:status-pill:共享未启动"},
                  kIdleHero,
                  {"frame:update-card:", "text:update-heading:在线更新",
                   "text:current-version:当前版本: 0.1.3",
                   "text:update-downloading:正在下载 0.2.0…", "progress:update-progress:5.1 MB",
                   "text:update-download-hint:下载完成后将自动启动安装程序。"},
                  kEditableConnection,
                  kPictureClosed,
                  kStatusTop,
                  {kCodecHint}}));
}

// The last install error is listed before the current failure. The failure text gets a prefix and
// is followed by a retry button, and the stop notice shows while idle.
TEST_F(MainColumnStatesTest, FailedWithTheLastInstallError) {
  updates_->status.state = UpdateFailed{"下载失败: 校验和不匹配"};
  updates_->status.last_error = "上次更新失败: 安装程序退出码 1603";
  window_.notice = "共享已停止";
  EXPECT_EQ(draw(), join({{"pill:status-pill:共享未启动"},
                          kIdleHero,
                          {"frame:update-card:", "text:update-heading:在线更新",
                           "text:current-version:当前版本: 0.1.3",
                           "text:update-last-error:上次更新失败: 安装程序退出码 1603",
                           "text:update-failed:更新失败: 下载失败: 校验和不匹配",
                           "button:retry-check:重试检查"},
                          kEditableConnection,
                          kPictureClosed,
                          kStatusTop,
                          {kCodecHint, "text:notice:共享已停止"}}));
}

// An up-to-date state still draws the update card next to the addresses while running. A reset
// status with UpdateIdle draws neither card.
TEST_F(MainColumnStatesTest, TheUpdateCardGoesWithIdleAndTheAddressesWithTheStop) {
  share(true, false);
  updates_->status.state = UpdateUpToDate{};
  const Lines running = draw();
  EXPECT_NE(std::find(running.begin(), running.end(), "frame:update-card:"), running.end());
  EXPECT_NE(std::find(running.begin(), running.end(), "frame:addresses-card:"), running.end());
  updates_->status.state = UpdateIdle{};
  window_.status = SharingStatus{};
  const Lines stopped = draw();
  EXPECT_EQ(std::find(stopped.begin(), stopped.end(), "frame:update-card:"), stopped.end());
  EXPECT_EQ(std::find(stopped.begin(), stopped.end(), "frame:addresses-card:"), stopped.end());
}

}  // namespace
}  // namespace corvane
