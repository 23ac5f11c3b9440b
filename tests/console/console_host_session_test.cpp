// A browser's whole session against the real console host process on a private Xvfb, seen only
// through its banner, its HTTP login and its WebSocket: hello, pictures paced at the frame rate
// and decodable as the screen, control refused before the first picture and granted after it,
// a pointer move and a key that reach the X server, an empty picture taking control away, video
// packets that FFmpeg decodes, the control lease, and the format-switch limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/console_process.h"
#include "support/ffmpeg_frames.h"
#include "support/http_client.h"
#include "support/jpeg_picture.h"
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
using testing::KeyStroke;
using testing::pointer_on_root;
using testing::PointerPosition;
using testing::request_pictures_until_other_reply;
using testing::watch_key;
using testing::WsTestClient;
using Kind = WsTestClient::Message::Kind;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// The root window's colour (xsetroot), which the pictures must show.
constexpr const char* kRootColour = "#2060c0";
// A small window in the top-left corner that holds the keyboard focus.
constexpr int kWindowSize = 100;

std::string after(const std::string& text, const std::string& prefix) {
  const auto at = text.find(prefix);
  if (at == std::string::npos) return {};
  std::string rest = text.substr(at + prefix.size());
  if (!rest.empty() && rest.back() == '\n') rest.pop_back();
  return rest;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ConsoleHostSession : public ::testing::Test {
 protected:
  // Starts Xvfb and the host with `fps`, reads the port and password from the banner, logs in
  // once (the host allows five attempts a minute from one address) and opens the session.
  void start(int fps) {
    xvfb_ = testing::XvfbServer::start(kWidth, kHeight, 24);
    ASSERT_TRUE(xvfb_);
    ASSERT_EQ(xvfb_->run(std::string("xsetroot -solid '") + kRootColour + "'"), 0);
    display_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(display_, nullptr);
    window_ = testing::open_focused_window(display_, kWindowSize, kWindowSize, 0x00FF00,
                                           KeyPressMask | KeyReleaseMask);
    start_host(xvfb_->display(), fps);
    if (HasFatalFailure()) return;
    open_client();
    if (HasFatalFailure()) return;
    hello_ = client_->read_text(30s).data;
    ASSERT_EQ(hello_.rfind(R"({"capabilities":{"controlProtocol":2,)", 0), 0u) << hello_;
  }

  // Starts the host on `display`, reads the port and password from the banner and logs in.
  void start_host(const std::string& display, int fps) {
    host_ = std::make_unique<testing::ConsoleProcess>(
        std::vector<std::string>{"--port", "0", "--fps", std::to_string(fps)},
        std::map<std::string, std::string>{{"DISPLAY", display}});
    ASSERT_TRUE(host_->started());
    std::string password;
    while (port_ == 0 || password.empty()) {
      auto line = host_->read_line();
      ASSERT_TRUE(line) << "no banner; the host said: " << host_->finish(1s).err;
      if (auto port = after(*line, "Browser: http://127.0.0.1:"); !port.empty()) {
        port_ = static_cast<std::uint16_t>(std::stoi(port));
      }
      if (auto text = after(*line, "Access password: "); !text.empty()) password = text;
    }
    origin_ = "http://127.0.0.1:" + std::to_string(port_);

    testing::HttpRequestPlan login;
    login.method = "POST";
    login.target = "/api/login";
    login.headers = {{"Origin", origin_}, {"Content-Type", "application/json"}};
    login.body = R"({"password":")" + password + R"("})";
    auto reply = testing::http_request(port_, login);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    const std::string cookie = reply->header("set-cookie");
    ASSERT_EQ(cookie.rfind("vantorine_session=", 0), 0u) << cookie;
    cookie_ = cookie.substr(0, cookie.find(';'));
  }

  // Opens a WebSocket session as the logged-in browser (its first message is not read).
  void open_client() {
    auto upgrade =
        testing::connect_next_session(client_, port_, {{"Origin", origin_}, {"Cookie", cookie_}});
    ASSERT_EQ(upgrade.status, 101) << upgrade.body;
  }

  void TearDown() override {
    client_.reset();
    host_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  WsTestClient::Message exchange(const std::string& message) {
    return testing::round_trip(*client_, message);
  }
  std::string first_picture() { return testing::first_picture(*client_); }

  // Asks for video until a "video" header comes; answers it (its payload is read too).
  std::optional<std::string> next_video(std::string& payload) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto reply = exchange(R"({"type":"frame"})");
      if (!reply.text()) return std::nullopt;
      if (has(reply.data, R"("type":"video_wait")")) continue;
      EXPECT_TRUE(has(reply.data, R"("type":"video")")) << reply.data;
      auto bytes = client_->read(5s);
      if (bytes.kind != Kind::Binary) return std::nullopt;
      payload = std::move(bytes.data);
      return reply.data;
    }
    return std::nullopt;
  }

  std::unique_ptr<testing::XvfbServer> xvfb_;
  Display* display_ = nullptr;
  Window window_ = 0;
  std::unique_ptr<testing::ConsoleProcess> host_;
  std::uint16_t port_ = 0;
  std::string origin_;
  std::string cookie_;
  std::string hello_;
  std::unique_ptr<WsTestClient> client_;
};

TEST_F(ConsoleHostSession, WatchAndDriveTheDesktop) {
  // 10 fps: the host spaces pictures by the larger of 50 ms and the 100 ms frame interval.
  start(10);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(exchange(R"({"type":"stream","format":"jpeg"})").data,
            R"({"format":"jpeg","type":"stream"})");
  EXPECT_TRUE(has(exchange(R"({"type":"control","enabled":true,"requestId":1})").data,
                  R"("errorCode":"video-not-ready")"));

  // The screen as a JPEG picture of its full size: the root colour away from the window and the
  // pointer (drawn in at the centre).
  auto decoded = testing::decode_jpeg(first_picture());
  ASSERT_TRUE(decoded) << "not a JPEG picture";
  EXPECT_EQ(decoded->width, kWidth);
  EXPECT_EQ(decoded->height, kHeight);
  for (auto [x, y] : {std::pair{900, 100}, std::pair{200, 600}, std::pair{1200, 700}}) {
    const std::uint8_t* rgb = decoded->pixel(x, y);
    EXPECT_NEAR(rgb[0], 0x20, 8) << x << "," << y;
    EXPECT_NEAR(rgb[1], 0x60, 8) << x << "," << y;
    EXPECT_NEAR(rgb[2], 0xC0, 8) << x << "," << y;
  }
  const std::uint8_t* window = decoded->pixel(kWindowSize / 2, kWindowSize / 2);
  EXPECT_NEAR(window[1], 0xFF, 8);
  EXPECT_NEAR(window[2], 0x00, 8);

  // Pictures asked for back to back come 100 ms apart: the host starts each backend call no
  // sooner than 100 ms after the last. A single arrival gap seen here also carries the
  // difference between two encode times, which on a loaded machine reaches tens of ms, so only
  // the whole run is bounded, from the first request's sending (no later than its backend
  // call's start) to the last picture's arrival (no earlier than its call's start, 700 ms
  // after the first); the per-request rule is checked on the backend's own request times by
  // the in-process media session tests.
  const auto first_sent = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_arrival;
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(exchange(R"({"type":"frame"})").kind, Kind::Binary);
    last_arrival = std::chrono::steady_clock::now();
  }
  EXPECT_GE(last_arrival - first_sent, 7 * 100ms - 30ms);

  // Control after the first picture; then a pointer move and a key reach the X server.
  EXPECT_EQ(exchange(R"({"type":"control","enabled":true,"requestId":2})").data,
            R"({"currentGeneration":0,"enabled":true,"requestId":2,"type":"control"})");
  ASSERT_TRUE(client_->send_text(R"({"type":"pointer","x":0.25,"y":0.75})"));
  ASSERT_TRUE(client_->send_text(R"({"type":"key","code":"KeyA","down":true,"repeat":false})"));
  ASSERT_TRUE(client_->send_text(R"({"type":"key","code":"KeyA","down":false,"repeat":false})"));
  // Input gets no reply; a ping's answer shows that everything before it was handled.
  auto status = exchange(R"({"type":"ping","clientTime":1})");
  EXPECT_TRUE(has(status.data, R"("control":true)")) << status.data;

  const PointerPosition pointer = pointer_on_root(display_);
  EXPECT_NEAR(pointer.x, 320, 1);
  EXPECT_NEAR(pointer.y, 540, 1);

  const KeyStroke stroke = watch_key(display_, XK_a, 5s);
  EXPECT_TRUE(stroke.pressed) << "the key press never reached the window";
  EXPECT_TRUE(stroke.released) << "the key release never reached the window";
}

TEST_F(ConsoleHostSession, ALostXServerEndsThePictureSessionWithTheCapturesText) {
  start(30);
  ASSERT_FALSE(HasFatalFailure());
  first_picture();
  ASSERT_EQ(exchange(R"({"type":"control","enabled":true})").data,
            R"({"currentGeneration":0,"enabled":true,"type":"control"})");
  // The X server goes away: the capture ends and cannot restart; the host itself must live on
  // to say so, with the capture's text, and end the session.
  XCloseDisplay(display_);
  display_ = nullptr;
  xvfb_->kill();
  const WsTestClient::Message reply = request_pictures_until_other_reply(*client_, 20s);
  EXPECT_TRUE(has(reply.data, "[capture/monitor-primary] 无法打开主显示器：cannot open X display"))
      << reply.data << "\nhost output: " << (reply.text() ? "" : host_->finish(2s).err);
  EXPECT_TRUE(has(reply.data, R"("type":"error")")) << reply.data;
  EXPECT_EQ(client_->read(5s).kind, Kind::Closed);
}

// Started without a reachable X server, the host says so at once on standard error, before any
// browser comes, and each session the browser opens is told the capture's own text: the first
// when its start fails, the next ones (inside the 5-second restart throttle) with the restart
// text followed by that cause, not the restart text alone.
TEST_F(ConsoleHostSession, WithoutAnXServerItSaysSoAtOnceAndTellsEverySession) {
  // Far above the numbers the tests' own servers take (each takes the lowest free one), so no
  // server started beside this test can answer on it.
  const std::string display = ":64999";
  ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X64999"));
  start_host(display, 30);
  ASSERT_FALSE(HasFatalFailure());
  const std::string cause =
      "[capture/monitor-primary] 无法打开主显示器：cannot open X display \"" + display + "\"";
  EXPECT_TRUE(host_->wait_error_output("capture: " + cause, 10s)) << host_->error_output();

  const std::string json_cause =
      "[capture/monitor-primary] 无法打开主显示器：cannot open X display \\\"" + display + "\\\"";
  open_client();
  ASSERT_FALSE(HasFatalFailure());
  const std::string first = client_->read_text(10s).data;
  EXPECT_EQ(first.rfind(R"({"message":")" + json_cause, 0), 0u) << first;
  EXPECT_TRUE(has(first, R"("type":"error")")) << first;
  EXPECT_EQ(client_->read(5s).kind, Kind::Closed);

  open_client();
  ASSERT_FALSE(HasFatalFailure());
  const std::string second = client_->read_text(10s).data;
  EXPECT_EQ(second.rfind(R"({"message":"屏幕采集正在重启，请稍候（)" + json_cause, 0), 0u)
      << second;
}

TEST_F(ConsoleHostSession, VideoResetFirstThenOrdinaryPacketsAndTheLeaseRunsOut) {
  start(30);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(has(hello_, R"("formats":["jpeg","hevc-fmp4"])")) << hello_;
  ASSERT_EQ(exchange(R"({"type":"stream","format":"hevc-fmp4"})").data,
            R"({"format":"hevc-fmp4","type":"stream"})");

  std::vector<std::string> headers;
  std::string fmp4;
  while (headers.size() < 6) {
    std::string payload;
    auto header = next_video(payload);
    ASSERT_TRUE(header) << "no video packet";
    headers.push_back(*header);
    fmp4 += payload;
  }
  EXPECT_TRUE(has(headers[0], R"("reset":true)")) << headers[0];
  EXPECT_TRUE(has(headers[0], R"("deliveryDiagnostics":{)")) << headers[0];
  EXPECT_TRUE(has(headers[0], R"("generation":1,)")) << headers[0];
  for (std::size_t i = 1; i < headers.size(); ++i) {
    EXPECT_TRUE(has(headers[i], R"("reset":false)")) << headers[i];
    EXPECT_TRUE(has(headers[i], R"("generation":1,)")) << headers[i];
  }
  // The payloads, one after another, are a fragmented MP4 file that FFmpeg decodes.
  const std::optional<int> frames = testing::ffmpeg_decoded_frames(fmp4);
  ASSERT_TRUE(frames) << "ffmpeg failed on the payloads";
  EXPECT_GE(*frames, 5) << "decoded frames";

  // Control on the shown generation; without a further "video_ready" the lease runs out 3 s
  // after the confirmation, checked once a second.
  ASSERT_TRUE(client_->send_text(R"({"type":"video_ready","generation":1})"));
  EXPECT_EQ(exchange(R"({"type":"control","enabled":true,"generation":1})").data,
            R"({"currentGeneration":1,"enabled":true,"generation":1,"type":"control"})");
  const auto confirmed = std::chrono::steady_clock::now();
  auto expiry = client_->read(8s);
  const auto waited = std::chrono::steady_clock::now() - confirmed;
  EXPECT_EQ(expiry.data, R"({"enabled":false,"error":"视频未继续显示，已停止控制",)"
                         R"("reason":"video-lease-expired","type":"control"})");
  // The control reply was read after the confirmation, so this measure starts a little late.
  EXPECT_GE(waited, 2900ms);
  EXPECT_LE(waited, 4200ms);
}

TEST_F(ConsoleHostSession, TheFifthFormatSwitchWithinTenSecondsEndsTheSession) {
  start(30);
  ASSERT_FALSE(HasFatalFailure());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(exchange(R"({"type":"stream","format":"jpeg"})").data,
              R"({"format":"jpeg","type":"stream"})");
  }
  EXPECT_EQ(exchange(R"({"type":"stream","format":"jpeg"})").data,
            R"({"message":"画面格式切换过快，请重新连接","type":"error"})");
  bool closed = false;
  client_->read_until_closed(5s, &closed);
  EXPECT_TRUE(closed) << "the session stayed open";
  // The host lives on and takes a new session with the same login.
  // The old session gives its slot back as its very last step, so a new one may meet 409 for a
  // moment; it must get in within 1.5 s.
  auto deadline = std::chrono::steady_clock::now() + 1500ms;
  std::unique_ptr<WsTestClient> again;
  int status = 0;
  do {
    again = std::make_unique<WsTestClient>(port_);
    status = again->connect({{"Origin", origin_}, {"Cookie", cookie_}}).status;
    if (status == 101) break;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(status, 101);
  EXPECT_TRUE(has(again->read_text(10s).data, R"("type":"hello")"));
}

}  // namespace
}  // namespace vantorine
