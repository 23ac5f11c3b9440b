#include "desktop/dispatch_desktop_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/capture_session.h"
#include "desktop/encoder_access.h"
#include "desktop/input_injection.h"
#include "native/backend_fixture.h"
#include "support/video_packet_check.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;
using testing::reply_text;

const std::string kOk = R"({"ok":true})";

// A backend on the scripted services, with helpers to bring the screen to "ready".
class DesktopDispatchTest : public ::testing::Test {
 protected:
  void make(std::string_view preference = "auto", std::uint32_t jpeg_width = 1920) {
    backend_ = fixture_.make(preference, jpeg_width, 75, 30);
  }

  std::string request(const std::string& text) {
    return reply_text(backend_->handle_desktop_request(text));
  }

  nlohmann::json status() { return nlohmann::json::parse(request(R"({"type":"status"})")); }

  // A JPEG pull marks the demand, so the capture handler keeps the next frame.
  void deliver_frame(std::uint32_t width = 1920, std::uint32_t height = 1080) {
    (void)backend_->handle_desktop_request(R"({"type":"frame"})");
    platform::FakeFrame frame(width, height);
    frame.fill(10, 20, 30);
    fixture_.clock.advance(100ms);
    fixture_.screen->deliver(frame);
  }

  // Begin, a frame, and control switched on.
  void take_control() {
    ASSERT_EQ(request(R"({"type":"begin"})"), kOk);
    deliver_frame();
    ASSERT_EQ(request(R"({"type":"control","enabled":true})"), kOk);
  }

  // "end" joins every encoder thread it stopped, and those stopped before, once its locks are
  // released: when it has answered, each of them has let go of its output record.
  static void expect_ended(const std::weak_ptr<const void>& thread_watch) {
    EXPECT_TRUE(thread_watch.expired()) << "an encoder thread still runs after \"end\"";
  }

  testing::BackendFixture fixture_;
  std::shared_ptr<NativeDesktopBackend> backend_;
};

TEST_F(DesktopDispatchTest, EveryRequestTypeAnswersAsItShouldOnAFreshBackend) {
  make();
  struct Case {
    std::string request;
    std::string reply;
  };
  // Before any "begin": no capture runs, no control is on.
  const std::vector<Case> cases{
      {R"({"type":"frame"})", ""},
      {R"({"type":"video_packet"})", ""},
      {R"({"type":"control","enabled":true})", "error: 屏幕采集或输入权限尚未就绪"},
      {R"({"type":"control","enabled":false})", kOk},
      {R"({"type":"control"})", kOk},
      {R"({"type":"release"})", kOk},
      {R"({"type":"pointer","x":0.5,"y":0.5})", "error: 控制尚未开启"},
      {R"({"type":"button","x":0.5,"y":0.5,"button":0,"down":true})", "error: 控制尚未开启"},
      {R"({"type":"scroll","dx":0,"dy":120})", "error: 控制尚未开启"},
      {R"({"type":"key","code":"Insert","down":true,"repeat":false})", "error: 控制尚未开启"},
      {R"({"type":"text","text":"a"})", "error: 控制尚未开启"},
      {R"({"type":"Begin"})", "error: 未知桌面请求"},
      {R"({"type":7})", "error: 未知桌面请求"},
      {R"({"kind":"begin"})", "error: 未知桌面请求"},
      {R"([1,2])", "error: 未知桌面请求"},
      {R"({"type":"begin","format":"JPEG"})", "error: 不支持的画面格式"},
      {R"({"type":"stream","format":"h264"})", "error: 不支持的画面格式"},
      {R"({"type":"end"})", kOk},
  };
  for (const Case& c : cases) EXPECT_EQ(request(c.request), c.reply) << c.request;
  EXPECT_EQ(fixture_.screen->starts, 0) << "a refused format starts nothing";
  EXPECT_TRUE(fixture_.input->batches.empty());
}

TEST_F(DesktopDispatchTest, MalformedRequestsOfDirectCallersCarryThePrefix) {
  make();
  auto reply = dispatch_desktop_request(backend_->request_scope(), "{\"type\":");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error_text().rfind("请求无效：", 0), 0u) << reply.error_text();
}

TEST_F(DesktopDispatchTest, BeginStartsCaptureAndReadinessFollowsTheFirstFrame) {
  make();
  EXPECT_EQ(request(R"({"type":"begin"})"), kOk);
  EXPECT_EQ(fixture_.screen->starts, 1);
  auto before = status();
  EXPECT_EQ(before["ready"], false);
  EXPECT_EQ(before["displayWidth"], 1920);  // the monitor found at the start
  deliver_frame(1280, 800);
  auto after = status();
  EXPECT_EQ(after["ready"], true);
  // The display size follows the frames at once, whatever the monitor was at the start.
  EXPECT_EQ(after["displayWidth"], 1280);
  EXPECT_EQ(after["displayHeight"], 800);
  // A second begin keeps the running capture.
  EXPECT_EQ(request(R"({"type":"stream"})"), kOk);
  EXPECT_EQ(request(R"({"type":"stream","format":7})"), kOk);
  EXPECT_EQ(fixture_.screen->starts, 1);
  EXPECT_EQ(status()["media"], "jpeg");
}

TEST_F(DesktopDispatchTest, CaptureStartFailuresAreTheRequestsText) {
  make();
  fixture_.screen->start_failures.push_back(platform::SystemError{5, "拒绝访问。"});
  const std::string reply = request(R"({"type":"begin","format":"jpeg"})");
  EXPECT_EQ(reply.rfind("error: [capture/wgc-start] 无法启动屏幕采集线程：", 0), 0u) << reply;
  // Within five seconds of that start, an announced retry is refused, naming the cause.
  EXPECT_EQ(request(R"({"type":"begin","format":"jpeg"})"),
            "error: 屏幕采集正在重启，请稍候（" + reply.substr(7) + "）");
  fixture_.clock.advance(5s);
  EXPECT_EQ(request(R"({"type":"begin","format":"jpeg"})"), kOk);
}

TEST_F(DesktopDispatchTest, FramesAreJpegPicturesStampedWithTheCaptureTime) {
  make("auto", 1280);
  EXPECT_EQ(request(R"({"type":"begin"})"), kOk);
  EXPECT_EQ(request(R"({"type":"frame"})"), "");  // no frame yet
  deliver_frame();
  auto picture = backend_->handle_desktop_request(R"({"type":"frame"})");
  ASSERT_TRUE(picture);
  ASSERT_GT(picture->size(), 16u);
  const std::vector<std::uint8_t> head(picture->begin(), picture->begin() + 8);
  EXPECT_EQ(head, (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x0E, 'C', 'R'}));
  // "end" drops the picture.
  EXPECT_EQ(request(R"({"type":"end"})"), kOk);
  EXPECT_EQ(request(R"({"type":"frame"})"), "");
}

TEST_F(DesktopDispatchTest, ControlNeedsAReadyScreenAndGatesInput) {
  make();
  take_control();
  EXPECT_EQ(status()["control"], true);

  EXPECT_EQ(request(R"({"type":"pointer","x":0.5,"y":0.5})"), kOk);
  ASSERT_EQ(fixture_.input->injected.size(), 1u);
  EXPECT_EQ(fixture_.input->injected[0].mouse.dx, 32768);
  EXPECT_EQ(fixture_.input->injected[0].mouse.flags, 0x8001u);
  EXPECT_EQ(request(R"({"type":"key","code":"ShiftLeft","down":true,"repeat":false})"), kOk);
  EXPECT_EQ(request(R"({"type":"button","x":0,"y":0,"button":2,"down":true})"), kOk);
  EXPECT_EQ(request(R"({"type":"key","code":"Insert","down":true,"repeat":false})"),
            "error: 不支持此按键");
  EXPECT_EQ(request(R"({"type":"button","x":0,"y":0,"button":3,"down":true})"),
            "error: 不支持此鼠标按钮");
  EXPECT_EQ(request(R"({"type":"text"})"), "error: 文本请求缺少 text");
  fixture_.input->accept_next = 0;
  EXPECT_EQ(request(R"({"type":"text","text":"ab"})"), "error: 系统拒绝了输入注入（0/4）");

  // "release" lets go of the held key and button and leaves control on.
  const std::size_t before = fixture_.input->injected.size();
  EXPECT_EQ(request(R"({"type":"release"})"), kOk);
  ASSERT_EQ(fixture_.input->injected.size(), before + 2);
  EXPECT_EQ(fixture_.input->injected[before].keyboard.flags, kKeyScanCode | kKeyUp);
  EXPECT_EQ(fixture_.input->injected[before + 1].mouse.flags, kMouseRightUp);
  EXPECT_EQ(status()["control"], true);

  // Switching control off also releases; input is refused again.
  EXPECT_EQ(request(R"({"type":"key","code":"KeyA","down":true,"repeat":false})"), kOk);
  EXPECT_EQ(request(R"({"type":"control","enabled":false})"), kOk);
  EXPECT_EQ(fixture_.input->injected.back().keyboard.flags, kKeyScanCode | kKeyUp);
  EXPECT_EQ(request(R"({"type":"key","code":"KeyA","down":true,"repeat":false})"),
            "error: 控制尚未开启");
  // "enabled" counts only as the literal true.
  EXPECT_EQ(request(R"({"type":"control","enabled":1})"), kOk);
  EXPECT_EQ(status()["control"], false);
}

TEST_F(DesktopDispatchTest, EveryFormatRequestAndEndDropControlAndReleaseInput) {
  make();
  for (const char* drop :
       {R"({"type":"begin","format":"jpeg"})", R"({"type":"stream"})", R"({"type":"end"})"}) {
    take_control();
    ASSERT_EQ(request(R"({"type":"key","code":"KeyQ","down":true,"repeat":false})"), kOk);
    EXPECT_EQ(request(drop), kOk);
    EXPECT_EQ(status()["control"], false) << drop;
    EXPECT_EQ(fixture_.input->injected.back().keyboard.flags, kKeyScanCode | kKeyUp) << drop;
    EXPECT_EQ(request(R"({"type":"pointer","x":0,"y":0})"), "error: 控制尚未开启") << drop;
  }
}

TEST_F(DesktopDispatchTest, EndStopsAndJoinsTheCaptureAndEmptiesThePicture) {
  make();
  take_control();
  auto session = fixture_.screen->session();
  EXPECT_EQ(request(R"({"type":"end"})"), kOk);
  EXPECT_TRUE(session->stopped);
  auto after = status();
  EXPECT_EQ(after["ready"], false);
  EXPECT_EQ(after["displayWidth"], 1920);  // the last capture start's size stays
  // A session stopped on purpose does not hold the next begin back.
  EXPECT_EQ(request(R"({"type":"begin"})"), kOk);
  EXPECT_EQ(fixture_.screen->starts, 2);
}

TEST_F(DesktopDispatchTest, OwnersPictureOnlyPreferenceRefusesVideo) {
  make("jpeg");
  EXPECT_EQ(request(R"({"type":"begin","format":"hevc-fmp4"})"), "error: 不支持的画面格式");
  EXPECT_EQ(request(R"({"type":"stream","format":"hevc-fmp4"})"), "error: 不支持的画面格式");
  EXPECT_EQ(fixture_.screen->starts, 0);
  EXPECT_EQ(status()["media"], "jpeg");
}

TEST_F(DesktopDispatchTest, VideoStreamKeepsItsFormatAfterEnd) {
  make();
  EXPECT_EQ(request(R"({"type":"stream","format":"hevc-fmp4"})"), kOk);
  auto streaming = status();
  EXPECT_EQ(streaming["media"], "hevc-fmp4");
  EXPECT_EQ(streaming["mediaEpoch"], nullptr);
  std::weak_ptr<const void> thread_watch =
      encoder_thread_watch(*backend_->desktop().lock()->capture.lock()->encoder);
  EXPECT_EQ(request(R"({"type":"end"})"), kOk);
  expect_ended(thread_watch);
  auto ended = status();
  EXPECT_EQ(ended["media"], "hevc-fmp4");
  EXPECT_EQ(ended["mediaError"], nullptr);
  // Back to pictures: the video side is forgotten.
  EXPECT_EQ(request(R"({"type":"stream","format":"jpeg"})"), kOk);
  EXPECT_EQ(status()["media"], "jpeg");
  EXPECT_EQ(request(R"({"type":"video_packet"})"), "");
}

TEST_F(DesktopDispatchTest, AFailedVideoStartStillSucceedsAndTheStatusShowsWhy) {
  make();
  // An encoder cannot run at 0 frames per second, whatever the construction allowed.
  backend_->desktop().lock()->capture.lock()->fps = 0;
  EXPECT_EQ(request(R"({"type":"stream","format":"hevc-fmp4"})"), kOk);
  auto failed = status();
  EXPECT_EQ(failed["media"], "hevc-fmp4");
  EXPECT_EQ(failed["mediaError"], "HEVC 启动失败: HEVC 编码尺寸或帧率无效");
  EXPECT_EQ(request(R"({"type":"video_packet"})"), "");
  // Back to pictures: the cause is forgotten.
  EXPECT_EQ(request(R"({"type":"stream","format":"jpeg"})"), kOk);
  EXPECT_EQ(status()["mediaError"], nullptr);
}

TEST_F(DesktopDispatchTest, UnusableLocksAnswerWithTheirTexts) {
  make();
  backend_->desktop().lock()->capture.poison();
  EXPECT_EQ(request(R"({"type":"begin"})"), "error: 屏幕采集状态锁不可用");
  EXPECT_EQ(request(R"({"type":"end"})"), kOk);
  EXPECT_EQ(request(R"({"type":"frame"})"), "");
  EXPECT_EQ(request(R"({"type":"video_packet"})"), "error: 屏幕采集状态锁不可用");
  EXPECT_EQ(request(R"({"type":"control","enabled":true})"), "error: 屏幕采集或输入权限尚未就绪");
  backend_->desktop().poison();
  EXPECT_EQ(request(R"({"type":"release"})"), "error: 桌面状态锁不可用");
}

TEST(EncoderSizeRule, EvenWidthUnderTheCapAndProportionalHeight) {
  struct Case {
    std::uint32_t cap, width, height, want_width, want_height;
  };
  for (const Case& c : std::vector<Case>{{1280, 2560, 1440, 1280, 720},
                                         {1920, 1366, 768, 1366, 768},
                                         {1000, 1366, 768, 1000, 562},
                                         {1280, 1366, 768, 1280, 718},
                                         {1920, 0, 0, 2, 2},
                                         {640, 1367, 1, 640, 2}}) {
    const EvenSize size = even_target_size(c.cap, c.width, c.height);
    EXPECT_EQ(size.width, c.want_width) << c.width << "x" << c.height << " cap " << c.cap;
    EXPECT_EQ(size.height, c.want_height) << c.width << "x" << c.height << " cap " << c.cap;
  }
}

}  // namespace
}  // namespace vantorine

namespace vantorine {
namespace {

// The video path on the real encoder thread, fed by frames of the scripted screen.
TEST_F(DesktopDispatchTest, VideoPacketsComeFromTheRunningEncoderAndPassAcceptance) {
  make("auto", 1280);
  ASSERT_EQ(request(R"({"type":"begin"})"), kOk);
  ASSERT_EQ(request(R"({"type":"stream","format":"hevc-fmp4"})"), kOk);
  auto started = status();
  EXPECT_EQ(started["media"], "hevc-fmp4");
  EXPECT_EQ(started["mediaError"], nullptr) << started.dump();
  EXPECT_EQ(started["mediaTimings"]["encoderStartReason"], "stream-begin");

  std::vector<std::vector<std::uint8_t>> packets;
  platform::FakeFrame frame(1920, 1080);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (int i = 0; packets.size() < 3 && std::chrono::steady_clock::now() < deadline; ++i) {
    frame.fill(static_cast<std::uint8_t>(i * 7), 90, 200);
    fixture_.clock.advance(40ms);
    fixture_.screen->deliver(frame);
    auto packet = backend_->handle_desktop_request(R"({"type":"video_packet"})");
    ASSERT_TRUE(packet) << packet.error_text();
    if (!packet->empty()) packets.push_back(*packet);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(packets.size(), 3u) << status().dump();
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const testing::PacketVerdict verdict = testing::check_video_packet(packets[i]);
    ASSERT_TRUE(verdict.accepted) << verdict.refusal << " packet " << i;
    EXPECT_EQ(verdict.reset, i == 0);
    // 1920x1080 under the 1280 cap: the encoder runs at 1280x720.
    EXPECT_EQ(verdict.width, 1280u);
    EXPECT_EQ(verdict.height, 720u);
  }
  auto running = status();
  EXPECT_EQ(running["mediaEpoch"], *testing::check_video_packet(packets.back()).media_epoch);
  EXPECT_EQ(running["mediaTimings"]["resetsEmitted"], 1);
  EXPECT_EQ(running["mediaTimings"]["encoderBackend"], "media-foundation-hevc-mft");
  EXPECT_NE(running["encoder"].get<std::string>().find("CPU default · cpu-bgra-nv12 · "),
            std::string::npos);

  // The screen becomes 1024 x 768: the encoder ends at the first such frame, and the next pull
  // starts a new one at the latest frame's size (the capture start's 1920 x 1080 would fail
  // again at once).
  std::vector<std::uint8_t> resized;
  platform::FakeFrame smaller(1024, 768);
  for (int i = 0; resized.empty() && std::chrono::steady_clock::now() < deadline; ++i) {
    smaller.fill(static_cast<std::uint8_t>(i * 7), 90, 200);
    fixture_.clock.advance(40ms);
    fixture_.screen->deliver(smaller);
    auto packet = backend_->handle_desktop_request(R"({"type":"video_packet"})");
    ASSERT_TRUE(packet) << packet.error_text();
    if (!packet->empty()) {
      const testing::PacketVerdict verdict = testing::check_video_packet(*packet);
      if (verdict.width == 1024u) resized = *packet;
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(resized.empty()) << status().dump();
  const testing::PacketVerdict restarted = testing::check_video_packet(resized);
  ASSERT_TRUE(restarted.accepted) << restarted.refusal;
  EXPECT_TRUE(restarted.reset);
  EXPECT_EQ(restarted.height, 768u);
  EXPECT_EQ(status()["mediaTimings"]["encoderStartReason"], "restart-capture-size");

  // "end" stops the encoder and joins its thread after the locks.
  std::weak_ptr<const void> thread_watch =
      encoder_thread_watch(*backend_->desktop().lock()->capture.lock()->encoder);
  EXPECT_EQ(request(R"({"type":"end"})"), kOk);
  expect_ended(thread_watch);
}

// The display changes size while video runs: the encoder ends at the first frame of the new
// size, and the next pull restarts it at that size. Restarting at the size found when the
// capture started would fail again at once, until the browser reconnects.
TEST_F(DesktopDispatchTest, AnEncoderEndedByANewDisplaySizeRestartsAtThatSize) {
  fixture_.screen->width = 320;
  fixture_.screen->height = 240;
  make("auto", 1920);
  ASSERT_EQ(request(R"({"type":"begin"})"), kOk);
  ASSERT_EQ(request(R"({"type":"stream","format":"hevc-fmp4"})"), kOk);
  std::weak_ptr<const void> first_encoder =
      encoder_thread_watch(*backend_->desktop().lock()->capture.lock()->encoder);

  std::optional<testing::PacketVerdict> first_packet;
  platform::FakeFrame frame(256, 192);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (int i = 0; !first_packet && std::chrono::steady_clock::now() < deadline; ++i) {
    frame.fill(static_cast<std::uint8_t>(i * 7), 90, 200);
    fixture_.clock.advance(40ms);
    fixture_.screen->deliver(frame);
    auto packet = backend_->handle_desktop_request(R"({"type":"video_packet"})");
    ASSERT_TRUE(packet) << packet.error_text();
    if (!packet->empty()) first_packet = testing::check_video_packet(*packet);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(first_packet) << status().dump();
  ASSERT_TRUE(first_packet->accepted) << first_packet->refusal;
  EXPECT_TRUE(first_packet->reset);
  EXPECT_EQ(first_packet->width, 256u);
  EXPECT_EQ(first_packet->height, 192u);
  auto running = status();
  EXPECT_EQ(running["mediaError"], nullptr);
  EXPECT_EQ(running["mediaTimings"]["encoderStartReason"], "restart-capture-size");

  std::weak_ptr<const void> restarted =
      encoder_thread_watch(*backend_->desktop().lock()->capture.lock()->encoder);
  EXPECT_EQ(request(R"({"type":"end"})"), kOk);
  expect_ended(restarted);
  expect_ended(first_encoder);
}

}  // namespace
}  // namespace vantorine
