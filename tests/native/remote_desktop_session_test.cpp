// A browser's whole session against the real host server and the real desktop backend on a
// private Xvfb: login session, hello, pictures paced at the frame rate and decodable as the
// screen, control refused before the first picture and granted after it, a pointer move and a
// key that reach the X server, and the format-switch limit.
#include <gtest/gtest.h>

#include <chrono>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "native/native_desktop_backend.h"
#include "native/system_services.h"
#include "platform/doubles/fake_environment.h"
#include "server/host_server.h"
#include "server/server_state.h"
#include "support/ffmpeg_frames.h"
#include "support/jpeg_picture.h"
#include "support/test_server.h"
#include "support/ws_session_steps.h"
#include "support/ws_test_client.h"
#include "support/x_observer.h"
#include "support/xvfb.h"

// Xlib's macros (None, Status) clash with the host's names, so it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace vantorine {
namespace {

using namespace std::chrono_literals;
using testing::decode_jpeg;
using testing::first_picture;
using testing::pointer_on_root;
using testing::PointerPosition;
using testing::request_pictures_until_other_reply;
using testing::round_trip;
using testing::watch_key;
using testing::WsTestClient;

constexpr const char* kToken = "5e0c2a9b8d7f6e5d4c3b2a1908f7e6d5c4b3a2918e7f6d5c4b3a29180f7e6d5c";

class RemoteDesktopSession : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = testing::XvfbServer::start(1280, 720, 24);
    ASSERT_TRUE(xvfb_);
    xvfb_->use();
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    // A full-screen window of a colour the pictures must show, which also receives the keys.
    const unsigned long orange = 0xFF8000;
    window_ =
        testing::open_focused_window(display_, 1280, 720, orange, KeyPressMask | KeyReleaseMask);

    DesktopServices services = system_desktop_services();
    const bool video = video_;
    services.hardware_probe = [video](EncoderGpu) -> Result<std::string> {
      if (video) return std::string("libx265");
      return make_error("none");
    };
    backend_ = new_desktop_backend_with("auto", 1920, 80, 30, EncoderGpu::Auto, services);

    ServerConfig config;
    config.password = "correct-horse";
    config.port = 0;
    config.fps = 30;
    ServerEnvironment environment = system_server_environment();
    const platform::FakeEnvironment no_variables;
    environment.environment = &no_variables;
    environment.error_line = errors_.sink();
    auto started = start_host_server(config, backend_, std::move(environment));
    ASSERT_TRUE(started.ok()) << started.error_text();
    server_ = std::make_unique<ServerHandle>(std::move(started.value()));
    testing::add_login_session(*server_->state(), kToken);
  }

  void TearDown() override {
    server_.reset();
    backend_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  std::unique_ptr<WsTestClient> open_session() {
    std::string hello;
    auto client = testing::open_browser_session(server_->port(), kToken, &hello);
    EXPECT_EQ(hello.rfind(R"({"capabilities":{"controlProtocol":2,)", 0), 0u) << hello;
    const std::string formats =
        video_ ? R"("formats":["jpeg","hevc-fmp4"])" : R"("formats":["jpeg"])";
    EXPECT_NE(hello.find(formats), std::string::npos) << hello;
    return client;
  }

  // Whether the host offers video (its encoder probe passes).
  bool video_ = false;
  std::unique_ptr<testing::XvfbServer> xvfb_;
  Display* display_ = nullptr;
  Window window_ = 0;
  std::shared_ptr<NativeDesktopBackend> backend_;
  testing::ErrorLines errors_;
  std::unique_ptr<ServerHandle> server_;
};

TEST_F(RemoteDesktopSession, WatchAndDriveTheDesktop) {
  auto client = open_session();
  EXPECT_EQ(round_trip(*client, R"({"type":"stream","format":"jpeg"})").data,
            R"({"format":"jpeg","type":"stream"})");
  EXPECT_NE(round_trip(*client, R"({"type":"control","enabled":true,"requestId":1})")
                .data.find(R"("errorCode":"video-not-ready")"),
            std::string::npos);

  // The screen, as a JPEG picture of its full size, showing the window's colour.
  const std::string picture = first_picture(*client);
  auto decoded = decode_jpeg(picture);
  ASSERT_TRUE(decoded) << "not a JPEG picture";
  EXPECT_EQ(decoded->width, 1280);
  EXPECT_EQ(decoded->height, 720);
  // Away from the centre, where the pointer is drawn in.
  const std::size_t centre = (std::size_t(200) * 1280 + 300) * 3;
  EXPECT_NEAR(decoded->rgb[centre], 0xFF, 8);
  EXPECT_NEAR(decoded->rgb[centre + 1], 0x80, 8);
  EXPECT_NEAR(decoded->rgb[centre + 2], 0x00, 8);

  // Pictures come no closer than the 50 ms floor of a 30 fps host, however fast they are
  // asked: six requests sent at once start their backend calls at least 50 ms apart, so the
  // sixth picture cannot arrive before 5 x 50 ms after the requests were sent. (Single gaps
  // seen by the client also carry its own scheduling delays; the exact rule is checked against
  // the backend's request times in the server's tests.)
  const auto sent = std::chrono::steady_clock::now();
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(client->send_text(R"({"type":"frame"})"));
  for (int i = 0; i < 6; ++i) {
    auto reply = client->read(5s);
    ASSERT_EQ(reply.kind, WsTestClient::Message::Kind::Binary) << reply.data;
  }
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 250ms);

  // Control after the first picture; then a pointer move and a key reach the X server.
  EXPECT_EQ(round_trip(*client, R"({"type":"control","enabled":true,"requestId":2})").data,
            R"({"currentGeneration":0,"enabled":true,"requestId":2,"type":"control"})");
  ASSERT_TRUE(client->send_text(R"({"type":"pointer","x":0.25,"y":0.75})"));
  ASSERT_TRUE(client->send_text(R"({"type":"key","code":"KeyA","down":true,"repeat":false})"));
  ASSERT_TRUE(client->send_text(R"({"type":"key","code":"KeyA","down":false,"repeat":false})"));
  // Input gets no reply; a ping's answer shows that everything before it was handled.
  auto status = round_trip(*client, R"({"type":"ping","clientTime":1})");
  EXPECT_NE(status.data.find(R"("control":true)"), std::string::npos) << status.data;

  const PointerPosition pointer = pointer_on_root(display_);
  EXPECT_NEAR(pointer.x, 320, 1);
  EXPECT_NEAR(pointer.y, 540, 1);

  EXPECT_TRUE(watch_key(display_, XK_a, 5s).pressed) << "the key never reached the window";
}

// The X server dies during a picture session: the browser is told, with the capture's own text,
// and the session ends, as a video session does; it is not shown the last picture again and
// again. Once an X server runs on the display again, a new session gets pictures.
TEST_F(RemoteDesktopSession, ALostXServerEndsThePictureSessionAndANewServerServesTheNext) {
  // The display must stay free between the kill and the restart: servers started beside this
  // test take the lowest free number, so this one runs far above them.
  XCloseDisplay(display_);
  xvfb_ = testing::XvfbServer::start_on(":64998", 1280, 720, 24);
  ASSERT_TRUE(xvfb_) << "no X server on :64998";
  xvfb_->use();
  display_ = XOpenDisplay(nullptr);
  ASSERT_NE(display_, nullptr);
  auto client = open_session();
  first_picture(*client);
  const std::string display = xvfb_->display();
  XCloseDisplay(display_);
  display_ = nullptr;
  xvfb_->kill();
  // Pictures of the last frame may still come until the capture notices; then the error.
  const WsTestClient::Message ended = request_pictures_until_other_reply(*client, 20s);
  const auto ended_at = std::chrono::steady_clock::now();
  EXPECT_EQ(
      ended.data.rfind(
          R"({"message":"[capture/monitor-primary] 无法打开主显示器：cannot open X display \")" +
              display,
          0),
      0u)
      << ended.data;
  EXPECT_NE(ended.data.find(R"(,"type":"error"})"), std::string::npos) << ended.data;
  EXPECT_EQ(client->read(5s).kind, WsTestClient::Message::Kind::Closed);

  xvfb_ = testing::XvfbServer::start_on(display, 1280, 720, 24);
  ASSERT_TRUE(xvfb_) << "no X server on " << display << " again";
  // The failed restart holds announced starts back for five seconds.
  std::this_thread::sleep_until(ended_at + 5s);
  auto next = open_session();
  EXPECT_FALSE(first_picture(*next).empty());
}

TEST_F(RemoteDesktopSession, TheFifthFormatSwitchWithinTenSecondsEndsTheSession) {
  auto client = open_session();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(round_trip(*client, R"({"type":"stream","format":"jpeg"})").data,
              R"({"format":"jpeg","type":"stream"})");
  }
  EXPECT_EQ(round_trip(*client, R"({"type":"stream","format":"jpeg"})").data,
            R"({"message":"画面格式切换过快，请重新连接","type":"error"})");
}

class RemoteDesktopVideoSession : public RemoteDesktopSession {
 protected:
  RemoteDesktopVideoSession() { video_ = true; }
};

TEST_F(RemoteDesktopVideoSession, ResetPacketFirstThenOrdinaryOnesThatDecode) {
  auto client = open_session();
  ASSERT_EQ(round_trip(*client, R"({"type":"stream","format":"hevc-fmp4"})").data,
            R"({"format":"hevc-fmp4","type":"stream"})");
  std::vector<std::string> headers;
  std::string fmp4;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (headers.size() < 6 && std::chrono::steady_clock::now() < deadline) {
    auto reply = round_trip(*client, R"({"type":"frame"})");
    ASSERT_TRUE(reply.text()) << reply.data;
    if (reply.data.find(R"("type":"video_wait")") != std::string::npos) continue;
    ASSERT_NE(reply.data.find(R"("type":"video")"), std::string::npos) << reply.data;
    headers.push_back(reply.data);
    auto payload = client->read(5s);
    ASSERT_EQ(payload.kind, WsTestClient::Message::Kind::Binary);
    fmp4 += payload.data;
  }
  ASSERT_EQ(headers.size(), 6u);
  EXPECT_NE(headers[0].find(R"("reset":true)"), std::string::npos) << headers[0];
  EXPECT_NE(headers[0].find(R"("deliveryDiagnostics":{)"), std::string::npos) << headers[0];
  EXPECT_NE(headers[0].find(R"("generation":1,)"), std::string::npos) << headers[0];
  for (std::size_t i = 1; i < headers.size(); ++i) {
    EXPECT_NE(headers[i].find(R"("reset":false)"), std::string::npos) << headers[i];
  }

  // The payloads, one after another, are a fragmented MP4 file that FFmpeg decodes.
  const std::optional<int> frames = testing::ffmpeg_decoded_frames(fmp4);
  ASSERT_TRUE(frames) << "ffmpeg failed on the payloads";
  EXPECT_GE(*frames, 5) << "decoded frames";
}

TEST_F(RemoteDesktopVideoSession, ControlLeaseRunsOutAfterTheLastConfirmation) {
  auto client = open_session();
  ASSERT_EQ(round_trip(*client, R"({"type":"stream","format":"hevc-fmp4"})").data,
            R"({"format":"hevc-fmp4","type":"stream"})");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool shown = false;
  while (!shown && std::chrono::steady_clock::now() < deadline) {
    auto reply = round_trip(*client, R"({"type":"frame"})");
    if (reply.data.find(R"("type":"video")") == std::string::npos) continue;
    ASSERT_EQ(client->read(5s).kind, WsTestClient::Message::Kind::Binary);
    shown = true;
  }
  ASSERT_TRUE(shown);
  ASSERT_TRUE(client->send_text(R"({"type":"video_ready","generation":1})"));
  EXPECT_EQ(round_trip(*client, R"({"type":"control","enabled":true,"generation":1})").data,
            R"({"currentGeneration":1,"enabled":true,"generation":1,"type":"control"})");
  const auto confirmed = std::chrono::steady_clock::now();
  auto expiry = client->read(8s);
  const auto waited = std::chrono::steady_clock::now() - confirmed;
  EXPECT_EQ(expiry.data, R"({"enabled":false,"error":"视频未继续显示，已停止控制",)"
                         R"("reason":"video-lease-expired","type":"control"})");
  // Renewed at the confirmation, checked once a second: between 3 and about 4 s later (the
  // control reply was read after the confirmation, so this measure starts a little late).
  EXPECT_GE(waited, 2900ms);
  EXPECT_LE(waited, 4200ms);
}

}  // namespace
}  // namespace vantorine
