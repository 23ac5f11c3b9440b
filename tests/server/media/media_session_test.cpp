// The session's media delivery, control protocol and video lease, driven by a scripted browser
// over a real WebSocket against a host server whose backend is scripted.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "contracts/doubles/scripted_backend.h"
#include "server/media/video_packet_acceptance.h"
#include "server/server_state.h"
#include "server/support/sample_packets.h"
#include "support/test_server.h"
#include "support/ws_session_steps.h"
#include "support/ws_test_client.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;
using platform::ScriptedBackend;
using testing::round_trip;
using testing::TestServer;
using testing::WsTestClient;

constexpr const char* kToken = "7f3c9a1e5b2d4f6a8c0e1b3d5f7a9c2e4b6d8f0a1c3e5b7d9f2a4c6e8b0d1f3a";
constexpr const char* kReady =
    R"({"capture":true,"control":false,"displayHeight":720,"displayWidth":1280,"ready":true})";
constexpr const char* kNotReady =
    R"({"capture":true,"control":false,"displayHeight":0,"displayWidth":0,"ready":false})";

class MediaSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = TestServer::start();
    ASSERT_TRUE(started.ok()) << started.error_text();
    server_ = std::move(started.value());
    backend().set_supported_formats({"jpeg", "hevc-fmp4"});
    set_status(kReady);
    testing::add_login_session(server_->state(), kToken);
  }

  ScriptedBackend& backend() { return *server_->backend; }

  void set_status(const char* status) {
    backend().clear_script("status");
    backend().script("status", ScriptedBackend::Step::reply(status));
  }
  void script_packets(const std::vector<std::vector<std::uint8_t>>& packets) {
    backend().clear_script("video_packet");
    for (const auto& packet : packets) {
      backend().script("video_packet", ScriptedBackend::Step::reply_bytes(packet));
    }
  }

  std::unique_ptr<WsTestClient> open_session() {
    return testing::open_browser_session(server_->port(), kToken);
  }

  // Sends a message and reads the next message of any kind.
  std::vector<std::string> requests_of(const std::string& type) {
    std::vector<std::string> out;
    for (const auto& logged : backend().requests()) {
      if (logged.type == type) out.push_back(logged.text);
    }
    return out;
  }

  // Enters video mode and takes the first (reset) packet and its payload.
  void start_video(WsTestClient& client) {
    auto stream = round_trip(client, R"({"type":"stream","format":"hevc-fmp4"})");
    ASSERT_EQ(stream.data, R"({"format":"hevc-fmp4","type":"stream"})");
    auto video = round_trip(client, R"({"type":"frame"})");
    ASSERT_TRUE(video.text());
    ASSERT_NE(video.data.find(R"("reset":true)"), std::string::npos) << video.data;
    ASSERT_EQ(client.read().kind, WsTestClient::Message::Kind::Binary);
  }

  std::unique_ptr<TestServer> server_;
};

TEST_F(MediaSessionTest, PicturesArePacedAndArmControl) {
  backend().script("frame", ScriptedBackend::Step::reply("JPEG-PICTURE"));
  auto client = open_session();

  // No picture shown yet: control is refused and the backend is not asked.
  EXPECT_EQ(round_trip(*client, R"({"type":"control","enabled":true,"requestId":3})").data,
            R"({"currentGeneration":0,"enabled":false,"error":"请先等待第一帧画面",)"
            R"("errorCode":"video-not-ready","recoverable":true,"requestId":3,"type":"control"})");
  EXPECT_TRUE(requests_of("control").empty());

  // Two frame requests sent at once are answered no closer than the 50 ms floor.
  const auto sent_at = platform::system_clock().now();
  ASSERT_TRUE(client->send_text(R"({"type":"frame"})"));
  ASSERT_TRUE(client->send_text(R"({"type":"frame"})"));
  for (int i = 0; i < 2; ++i) {
    auto picture = client->read();
    ASSERT_EQ(picture.kind, WsTestClient::Message::Kind::Binary);
    EXPECT_EQ(picture.data, "JPEG-PICTURE");
  }
  std::vector<platform::MonoTime> frame_times;
  for (const auto& logged : backend().requests()) {
    if (logged.type == "frame") frame_times.push_back(logged.at);
  }
  ASSERT_EQ(frame_times.size(), 2u);
  // The host paces from the moment it hands a call to the blocking pool, and the backend stamps
  // a request only when a pool thread runs it: on a loaded machine the first stamp can come
  // late and bring the two stamps closer than the floor. The second hand-off still cannot come
  // before the floor has passed since the requests were sent.
  EXPECT_GE(frame_times[1] - sent_at, 50ms);

  // A picture was shown: control is granted; a named generation in picture mode is stale.
  EXPECT_EQ(round_trip(*client, R"({"type":"control","enabled":true,"requestId":7})").data,
            R"({"currentGeneration":0,"enabled":true,"requestId":7,"type":"control"})");
  EXPECT_EQ(requests_of("control").back(), R"({"type":"control","enabled":true})");
  EXPECT_EQ(round_trip(*client, R"({"type":"control","enabled":true,"generation":1})").data,
            R"({"currentGeneration":0,"enabled":false,"error":"视频代次已变化，等待新画面",)"
            R"("errorCode":"video-generation-stale","generation":1,"recoverable":true,)"
            R"("type":"control"})");

  // An empty picture takes control away before "waiting".
  backend().clear_script("frame");
  backend().script("frame", ScriptedBackend::Step::reply(""));
  EXPECT_EQ(round_trip(*client, R"({"type":"frame"})").data,
            R"({"enabled":false,"type":"control"})");
  EXPECT_EQ(client->read().data, std::string(R"({"status":)") + kReady + R"(,"type":"waiting"})");
  EXPECT_EQ(requests_of("control").back(), R"({"type":"control","enabled":false})");
  // Switching off always reaches the backend, whatever generation it names.
  EXPECT_EQ(round_trip(*client, R"({"type":"control","enabled":false,"generation":99})").data,
            R"({"currentGeneration":0,"enabled":false,"generation":99,"type":"control"})");
}

TEST_F(MediaSessionTest, BackendRefusalOfControlSwitchesItOffAgain) {
  backend().script("frame", ScriptedBackend::Step::reply("JPEG"));
  backend().script("control", ScriptedBackend::Step::error("屏幕采集或输入权限尚未就绪"));
  backend().script("control", ScriptedBackend::Step::reply(R"({"ok":true})"));
  auto client = open_session();
  ASSERT_EQ(round_trip(*client, R"({"type":"frame"})").kind, WsTestClient::Message::Kind::Binary);
  EXPECT_EQ(round_trip(*client, R"({"type":"control","enabled":true})").data,
            R"({"currentGeneration":0,"enabled":false,"error":"屏幕采集或输入权限尚未就绪",)"
            R"("errorCode":"native-control-denied","recoverable":false,"type":"control"})");
  EXPECT_EQ(requests_of("control"),
            (std::vector<std::string>{R"({"type":"control","enabled":true})",
                                      R"({"type":"control","enabled":false})"}));
}

TEST_F(MediaSessionTest, ControlDroppedByTheBackendIsNoticedAtPingAndAtRefusedInput) {
  backend().script("frame", ScriptedBackend::Step::reply("JPEG"));
  auto client = open_session();
  ASSERT_EQ(round_trip(*client, R"({"type":"frame"})").kind, WsTestClient::Message::Kind::Binary);
  ASSERT_EQ(round_trip(*client, R"({"type":"control","enabled":true})").data,
            R"({"currentGeneration":0,"enabled":true,"type":"control"})");

  // The status no longer reports control: the browser hears it before the status reply, and
  // the backend is not told again.
  const std::size_t controls = requests_of("control").size();
  EXPECT_EQ(round_trip(*client, R"({"type":"ping","clientTime":5})").data,
            R"({"enabled":false,"type":"control"})");
  EXPECT_EQ(client->read().data.rfind(R"({"clientTime":5,"serverTime":)", 0), 0u);
  EXPECT_EQ(requests_of("control").size(), controls);
  EXPECT_EQ(round_trip(*client, R"({"type":"key","code":"KeyA","down":true,"repeat":false})").data,
            R"({"message":"请先启用控制","type":"input_error"})");

  // Control again; the backend refuses a key: control goes off on both sides, with its text.
  backend().script("key", ScriptedBackend::Step::error("控制尚未开启"));
  ASSERT_EQ(round_trip(*client, R"({"type":"control","enabled":true})").data,
            R"({"currentGeneration":0,"enabled":true,"type":"control"})");
  EXPECT_EQ(round_trip(*client, R"({"type":"key","code":"KeyA","down":true,"repeat":false})").data,
            R"({"enabled":false,"error":"控制尚未开启","type":"control"})");
  EXPECT_EQ(requests_of("key").back(),
            R"({"code":"KeyA","down":true,"repeat":false,"type":"key"})");
  EXPECT_EQ(requests_of("control").back(), R"({"type":"control","enabled":false})");
  EXPECT_EQ(round_trip(*client, R"({"type":"pointer","x":0,"y":1})").data,
            R"({"message":"请先启用控制","type":"input_error"})");
}

TEST_F(MediaSessionTest, OversizedPictureEndsTheSession) {
  backend().script("frame",
                   ScriptedBackend::Step::reply_bytes(std::vector<std::uint8_t>(16'777'217, 0xAB)));
  auto client = open_session();
  EXPECT_EQ(round_trip(*client, R"({"type":"frame"})").data,
            R"({"message":"画面数据过大","type":"error"})");
}

TEST_F(MediaSessionTest, VideoPacketsOpenGenerationsWithDeliveryDiagnostics) {
  const auto packets = testing::sample_video_packets(3);
  script_packets(packets);
  auto client = open_session();
  EXPECT_EQ(round_trip(*client, R"({"type":"stream","format":"hevc-fmp4"})").data,
            R"({"format":"hevc-fmp4","type":"stream"})");
  EXPECT_EQ(requests_of("control").back(), R"({"type":"control","enabled":false})");
  EXPECT_EQ(requests_of("stream").back(), R"({"format":"hevc-fmp4","type":"stream"})");

  auto accepted = parse_video_packet(packets[0]);
  ASSERT_TRUE(accepted);
  const std::string media(accepted->media.begin(), accepted->media.end());

  auto video = round_trip(*client, R"({"type":"frame"})");
  ASSERT_TRUE(video.text()) << video.data;
  EXPECT_EQ(video.data.rfind(R"({"bitrate":2000000,"codec":"hvc1.)", 0), 0u) << video.data;
  EXPECT_NE(video.data.find(R"("emptyPolls":0,"lastSendMs":0.0,"packetBytes":)" +
                            std::to_string(media.size()) + R"(,"packetsDelivered":0,)"),
            std::string::npos)
      << video.data;
  EXPECT_NE(video.data.find(R"("diagnostics":{"coalescedOverflows":0,)"), std::string::npos);
  EXPECT_NE(video.data.find(R"("generation":1,"hardware":true,"height":720,)"
                            R"("mediaEpoch":1700000000000,"reset":true,"type":"video",)"
                            R"("width":1280})"),
            std::string::npos)
      << video.data;
  auto payload = client->read();
  ASSERT_EQ(payload.kind, WsTestClient::Message::Kind::Binary);
  EXPECT_EQ(payload.data, media);
  bool reset_line = false;
  for (const auto& line : server_->errors.lines()) {
    if (line.rfind("CORVANE_VIDEO_RESET generation=1 diagnostics={\"coalescedOverflows\"", 0) ==
            0 &&
        line.find(" delivery={\"backendMs\":") != std::string::npos) {
      reset_line = true;
    }
  }
  EXPECT_TRUE(reset_line);

  // The next packet continues the generation, without delivery diagnostics.
  auto next = round_trip(*client, R"({"type":"frame"})");
  EXPECT_EQ(next.data.find("deliveryDiagnostics"), std::string::npos) << next.data;
  EXPECT_NE(next.data.find(R"("generation":1,)"), std::string::npos) << next.data;
  EXPECT_NE(next.data.find(R"("reset":false)"), std::string::npos) << next.data;
  EXPECT_EQ(client->read().kind, WsTestClient::Message::Kind::Binary);

  // Control names the generation and needs a confirmed one.
  EXPECT_NE(round_trip(*client, R"({"type":"control","enabled":true,"generation":1})")
                .data.find("video-not-ready"),
            std::string::npos);
  ASSERT_TRUE(client->send_text(R"({"type":"video_ready","generation":1})"));
  EXPECT_EQ(round_trip(*client, R"({"type":"control","enabled":true,"generation":1})").data,
            R"({"currentGeneration":1,"enabled":true,"generation":1,"type":"control"})");
  EXPECT_NE(round_trip(*client, R"({"type":"control","enabled":true,"generation":2})")
                .data.find("video-generation-stale"),
            std::string::npos);
}

TEST_F(MediaSessionTest, FirstPacketWithoutResetEndsTheSession) {
  const auto packets = testing::sample_video_packets(2);
  script_packets({packets[1]});
  auto client = open_session();
  round_trip(*client, R"({"type":"stream","format":"hevc-fmp4"})");
  EXPECT_EQ(round_trip(*client, R"({"type":"frame"})").data,
            R"({"message":"HEVC 视频缺少初始化分片","type":"error"})");
}

TEST_F(MediaSessionTest, RefusedPacketEndsTheSessionWithItsText) {
  std::vector<std::uint8_t> packet = testing::sample_video_packets(1)[0];
  packet.push_back(0);  // one byte after the last box
  script_packets({packet});
  auto client = open_session();
  round_trip(*client, R"({"type":"stream","format":"hevc-fmp4"})");
  EXPECT_EQ(round_trip(*client, R"({"type":"frame"})").data,
            R"({"message":"HEVC 分片存在多余数据","type":"error"})");
}

TEST_F(MediaSessionTest, ABriefCaptureRestartSkipsToTheNextGeneration) {
  const auto packets = testing::sample_video_packets(3);
  script_packets({packets[0], packets[1]});
  auto client = open_session();
  start_video(*client);

  // The capture restarts: no packet, and the screen is not ready.
  set_status(kNotReady);
  backend().clear_script("video_packet");
  backend().script("video_packet", ScriptedBackend::Step::reply(""));
  EXPECT_EQ(round_trip(*client, R"({"type":"frame"})").data,
            std::string(R"({"status":)") + kNotReady + R"(,"type":"video_wait"})");

  // The rest of the old generation is skipped, not shown and not counted.
  script_packets({packets[1], packets[2], packets[0], packets[1]});
  set_status(kReady);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(round_trip(*client, R"({"type":"frame"})").data,
              std::string(R"({"status":)") + kReady + R"(,"type":"video_wait"})");
  }
  // A reset packet opens generation 2, and its successors are shown again.
  auto video = round_trip(*client, R"({"type":"frame"})");
  EXPECT_NE(video.data.find(R"("generation":2,)"), std::string::npos) << video.data;
  EXPECT_NE(video.data.find(R"("packetsDelivered":1,)"), std::string::npos) << video.data;
  EXPECT_NE(video.data.find(R"("emptyPolls":1,)"), std::string::npos) << video.data;
  EXPECT_EQ(client->read().kind, WsTestClient::Message::Kind::Binary);
  auto next = round_trip(*client, R"({"type":"frame"})");
  EXPECT_NE(next.data.find(R"("reset":false)"), std::string::npos) << next.data;
}

// A packet that is encoded while a request finds the queue empty goes out with that request: the
// browser is not told to ask again (and made to wait its back-off) for a packet a few
// milliseconds away. A queue that stays empty still gets "video_wait".
TEST_F(MediaSessionTest, APacketDoneJustAfterTheQueueWasEmptyGoesOutWithTheSameRequest) {
  const auto packets = testing::sample_video_packets(2);
  script_packets({packets[0]});
  auto client = open_session();
  start_video(*client);

  backend().clear_script("video_packet");
  backend().script("video_packet", ScriptedBackend::Step::reply(""));
  backend().script("video_packet", ScriptedBackend::Step::reply(""));
  backend().script("video_packet", ScriptedBackend::Step::reply_bytes(packets[1]));
  backend().script("video_packet", ScriptedBackend::Step::reply(""));
  auto video = round_trip(*client, R"({"type":"frame"})");
  EXPECT_NE(video.data.find(R"("type":"video")"), std::string::npos) << video.data;
  EXPECT_EQ(client->read().kind, WsTestClient::Message::Kind::Binary);

  EXPECT_EQ(round_trip(*client, R"({"type":"frame"})").data,
            std::string(R"({"status":)") + kReady + R"(,"type":"video_wait"})");
}

TEST_F(MediaSessionTest, TheFifthFormatSwitchWithinTenSecondsEndsTheSession) {
  auto client = open_session();
  for (const char* format : {"hevc-fmp4", "jpeg", "hevc-fmp4", "jpeg"}) {
    EXPECT_EQ(
        round_trip(*client, std::string(R"({"type":"stream","format":")") + format + "\"}").data,
        std::string(R"({"format":")") + format + R"(","type":"stream"})");
  }
  EXPECT_EQ(round_trip(*client, R"({"type":"stream","format":"jpeg"})").data,
            R"({"message":"画面格式切换过快，请重新连接","type":"error"})");
}

TEST_F(MediaSessionTest, TheVideoLeaseRunsOutThreeSecondsAfterTheLastConfirmation) {
  script_packets(testing::sample_video_packets(2));
  auto client = open_session();
  start_video(*client);
  ASSERT_TRUE(client->send_text(R"({"type":"video_ready","generation":1})"));
  ASSERT_TRUE(backend().wait_for_requests("status", 2, 2s));  // hello, then the confirmation
  const auto confirmed = std::chrono::steady_clock::now();
  EXPECT_EQ(round_trip(*client, R"({"type":"control","enabled":true,"generation":1})").data,
            R"({"currentGeneration":1,"enabled":true,"generation":1,"type":"control"})");
  auto expiry = client->read(6s);
  const auto waited = std::chrono::steady_clock::now() - confirmed;
  EXPECT_EQ(expiry.data, R"({"enabled":false,"error":"视频未继续显示，已停止控制",)"
                         R"("reason":"video-lease-expired","type":"control"})");
  EXPECT_GE(waited, 3s);
  EXPECT_LE(waited, 4200ms);
  EXPECT_EQ(requests_of("control").back(), R"({"type":"control","enabled":false})");
}

}  // namespace
}  // namespace vantorine
