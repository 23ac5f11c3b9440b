// Input is never held behind a picture: while a frame request waits for its pacing or for its
// backend call, the browser's input is read, checked and forwarded, in the order the browser
// sent it; the pacing, the generation and lease rules and the pairing of a "video" message with
// its payload still hold, and a session that ends while a picture is pending ends cleanly.
// Driven over a real WebSocket against the scripted backend, whose frame and packet calls the
// tests hold for as long as they need.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "server/host_server.h"
#include "server/support/sample_packets.h"
#include "server/support/ws_fixture.h"

namespace vantorine::testing {
namespace {

using namespace std::chrono_literals;
using Step = platform::ScriptedBackend::Step;
using Kind = WsTestClient::Message::Kind;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The input messages of one short burst, in the order the browser sends them, with the type of
// the backend request each becomes.
struct Input {
  const char* message;
  const char* type;
};
constexpr Input kBurst[] = {
    {R"({"type":"pointer","x":0.25,"y":0.75})", "pointer"},
    {R"({"type":"button","x":0.25,"y":0.75,"button":0,"down":true,"clicks":1})", "button"},
    {R"({"type":"button","x":0.25,"y":0.75,"button":0,"down":false,"clicks":1})", "button"},
    {R"({"type":"key","code":"KeyA","down":true,"repeat":false})", "key"},
    {R"({"type":"key","code":"KeyA","down":false,"repeat":false})", "key"},
    {R"({"type":"scroll","dx":0,"dy":-120})", "scroll"},
    {R"({"type":"text","text":"好"})", "text"},
};

bool is_input_type(const std::string& type) {
  return std::any_of(std::begin(kBurst), std::end(kBurst),
                     [&](const Input& input) { return type == input.type; });
}

class InputBesidePictures : public WsSessionTest {
 protected:
  void SetUp() override {
    WsSessionTest::SetUp();
    backend().script("frame", Step::reply("JPEG-PICTURE"));
  }
  // A failing test must not leave a call held: the server's stop waits for it.
  void TearDown() override {
    backend().release("frame");
    backend().release("video_packet");
  }

  // The texts of the backend's requests of `type`, in the order it served them.
  std::vector<std::string> served(const std::string& type) const {
    std::vector<std::string> out;
    for (const auto& request : server->backend->requests()) {
      if (request.type == type) out.push_back(request.text);
    }
    return out;
  }
  // The input requests the backend served, in order.
  std::vector<std::string> served_input() const {
    std::vector<std::string> out;
    for (const auto& request : server->backend->requests()) {
      if (is_input_type(request.type)) out.push_back(request.text);
    }
    return out;
  }

  // Picture mode with control on: a picture shown, then control granted.
  void control_over_pictures(WsTestClient& client) {
    ASSERT_EQ(round_trip(client, R"({"type":"frame"})").kind, Kind::Binary);
    ASSERT_EQ(round_trip(client, R"({"type":"control","enabled":true})").data,
              R"({"currentGeneration":0,"enabled":true,"type":"control"})");
  }

  // Video mode with generation 1 shown and confirmed, and control on.
  void control_over_video(WsTestClient& client) {
    const auto packets = sample_video_packets(4);
    for (const auto& packet : packets) backend().script("video_packet", Step::reply_bytes(packet));
    ASSERT_EQ(round_trip(client, R"({"type":"stream","format":"hevc-fmp4"})").data,
              R"({"format":"hevc-fmp4","type":"stream"})");
    auto video = round_trip(client, R"({"type":"frame"})");
    ASSERT_TRUE(contains(video.data, R"("generation":1,)")) << video.data;
    ASSERT_EQ(client.read().kind, Kind::Binary);
    ASSERT_TRUE(client.send_text(R"({"type":"video_ready","generation":1})"));
    ASSERT_EQ(round_trip(client, R"({"type":"control","enabled":true,"generation":1})").data,
              R"({"currentGeneration":1,"enabled":true,"generation":1,"type":"control"})");
  }

  // Reads the answer to one frame request: a picture, or a "video" message and its payload.
  void expect_answer(WsTestClient& client, bool video) {
    auto first = client.read();
    if (!video) {
      EXPECT_EQ(first.kind, Kind::Binary) << first.data;
      return;
    }
    EXPECT_TRUE(contains(first.data, R"("type":"video")")) << first.data;
    EXPECT_EQ(client.read().kind, Kind::Binary);
  }

  // A server whose picture pacing is one second long (1 frame per second).
  void restart_at_one_frame_per_second() {
    ServerConfig slow = TestServer::default_config();
    slow.fps = 1;
    server.reset();
    start(slow);
    backend().script("frame", Step::reply("JPEG-PICTURE"));
  }
};

// With control off, input is refused at once with "input_error": the refusal overtakes the
// picture that waits for its pacing (one second at 1 frame per second).
TEST_F(InputBesidePictures, InputIsAnsweredWhileAPictureWaitsForItsPacing) {
  restart_at_one_frame_per_second();
  auto client = open_session();

  ASSERT_TRUE(client->send_text(R"({"type":"frame"})"));
  ASSERT_TRUE(client->send_text(kBurst[3].message));
  EXPECT_EQ(client->read().data, R"({"message":"请先启用控制","type":"input_error"})");
  auto picture = client->read();
  EXPECT_EQ(picture.kind, Kind::Binary);
  EXPECT_EQ(picture.data, "JPEG-PICTURE");
  EXPECT_TRUE(served("key").empty());
}

// With control on, every input message is handed to the backend while the frame or packet call
// still runs (the backend then serves them one at a time, after that call), in the order sent.
class InputBesideAHeldCall : public InputBesidePictures,
                             public ::testing::WithParamInterface<bool> {};

TEST_P(InputBesideAHeldCall, ReachesTheBackendInOrderBeforeTheAnswerIsSent) {
  const bool video = GetParam();
  const std::string call = video ? "video_packet" : "frame";
  auto client = open_session();
  if (video) {
    control_over_video(*client);
  } else {
    control_over_pictures(*client);
  }
  const std::size_t calls_before = served(call).size();

  backend().hold(call);
  ASSERT_TRUE(client->send_text(R"({"type":"frame"})"));
  ASSERT_TRUE(backend().wait_for_requests(call, calls_before + 1, 5s));
  for (const Input& input : kBurst) ASSERT_TRUE(client->send_text(input.message));
  // The call is still held, so no answer can have gone out: the first input is at the backend.
  EXPECT_TRUE(backend().wait_for_arrivals("pointer", 1, 5s));
  EXPECT_EQ(served(call).size(), calls_before + 1);
  backend().release(call);

  expect_answer(*client, video);
  ASSERT_TRUE(backend().wait_for_requests("text", 1, 5s));
  EXPECT_EQ(served_input(),
            (std::vector<std::string>{
                R"({"type":"pointer","x":0.25,"y":0.75})",
                R"({"button":0,"clicks":1,"down":true,"type":"button","x":0.25,"y":0.75})",
                R"({"button":0,"clicks":1,"down":false,"type":"button","x":0.25,"y":0.75})",
                R"({"code":"KeyA","down":true,"repeat":false,"type":"key"})",
                R"({"code":"KeyA","down":false,"repeat":false,"type":"key"})",
                R"({"dx":0.0,"dy":-120.0,"type":"scroll"})", R"({"text":"好","type":"text"})"}));
  // Accepted input is not answered; control is still on.
  EXPECT_EQ(round_trip(*client, R"({"type":"control","enabled":false})").data,
            video ? R"({"currentGeneration":1,"enabled":false,"type":"control"})"
                  : R"({"currentGeneration":0,"enabled":false,"type":"control"})");
}

INSTANTIATE_TEST_SUITE_P(Modes, InputBesideAHeldCall, ::testing::Values(false, true),
                         [](const auto& mode) { return mode.param ? "Video" : "Pictures"; });

// The picture pacing is the same with input between the frame requests: three pictures asked
// for at once, with keys between them, are made no closer than the 50 ms floor.
TEST_F(InputBesidePictures, PicturePacingHoldsWithInputBetweenTheRequests) {
  auto client = open_session();
  control_over_pictures(*client);
  const auto sent_at = platform::system_clock().now();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client->send_text(R"({"type":"frame"})"));
    ASSERT_TRUE(client->send_text(kBurst[3].message));
    ASSERT_TRUE(client->send_text(kBurst[4].message));
  }
  for (int i = 0; i < 3; ++i) expect_answer(*client, false);
  std::vector<platform::MonoTime> frames;
  for (const auto& request : backend().requests()) {
    if (request.type == "frame") frames.push_back(request.at);
  }
  ASSERT_EQ(frames.size(), 4u);
  // The backend stamps a call when a pool thread runs it, which may come late; the third call
  // of the burst cannot start before two floors have passed since the burst was sent.
  EXPECT_GE(frames[3] - sent_at, 100ms);
  ASSERT_TRUE(backend().wait_for_requests("key", 6, 5s));
  EXPECT_EQ(served("key").size(), 6u);
}

// More frame requests than the prefetch limit, with refused input between them: each is
// answered, in order, and no other message ever comes between a "video" message and its payload.
TEST_F(InputBesidePictures, EveryVideoMessageIsFollowedByItsPayloadWhateverComesBetween) {
  const auto packets = sample_video_packets(8);
  for (const auto& packet : packets) backend().script("video_packet", Step::reply_bytes(packet));
  auto client = open_session();
  ASSERT_EQ(round_trip(*client, R"({"type":"stream","format":"hevc-fmp4"})").data,
            R"({"format":"hevc-fmp4","type":"stream"})");
  constexpr int kFrames = 7;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(client->send_text(R"({"type":"frame"})"));
    ASSERT_TRUE(client->send_text(kBurst[0].message));
  }
  int videos = 0;
  int refusals = 0;
  while (videos < kFrames || refusals < kFrames) {
    auto message = client->read();
    ASSERT_TRUE(message.text()) << "a payload without its \"video\" message";
    if (contains(message.data, R"("type":"input_error")")) {
      ++refusals;
      continue;
    }
    ASSERT_TRUE(contains(message.data, R"("type":"video")")) << message.data;
    EXPECT_EQ(contains(message.data, R"("reset":true)"), videos == 0) << message.data;
    ++videos;
    ASSERT_EQ(client->read().kind, Kind::Binary) << "the payload does not follow its message";
  }
  EXPECT_EQ(served("video_packet").size(), static_cast<std::size_t>(kFrames));
  EXPECT_TRUE(served("pointer").empty());
}

// A control request and a format change depend on what the pending answer changes (the lease,
// the generation): they wait for it, and the backend hears of them only afterwards.
struct Waiter {
  const char* name;
  const char* message;
  const char* reply;
};
void PrintTo(const Waiter& waiter, std::ostream* out) {
  *out << waiter.name;
}
class MessagesThatWaitForThePicture : public InputBesidePictures,
                                      public ::testing::WithParamInterface<Waiter> {};

TEST_P(MessagesThatWaitForThePicture, AreHandledAfterThePendingAnswer) {
  auto client = open_session();
  backend().hold("frame");
  ASSERT_TRUE(client->send_text(R"({"type":"frame"})"));
  ASSERT_TRUE(backend().wait_for_requests("frame", 1, 5s));
  ASSERT_TRUE(client->send_text(GetParam().message));
  // Both begin with a control request to the backend; none may come while the picture is held.
  EXPECT_FALSE(backend().wait_for_arrivals("control", 1, 300ms));
  backend().release("frame");

  expect_answer(*client, false);
  // The picture armed the lease, so control is granted.
  EXPECT_EQ(client->read().data, GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MessagesThatWaitForThePicture,
    ::testing::Values(Waiter{"Control", R"({"type":"control","enabled":true})",
                             R"({"currentGeneration":0,"enabled":true,"type":"control"})"},
                      Waiter{"Stream", R"({"type":"stream","format":"hevc-fmp4"})",
                             R"({"format":"hevc-fmp4","type":"stream"})"}),
    [](const auto& kind) { return std::string(kind.param.name); });

// A "video_ready" read while the next packet is pending confirms the generation it names; when
// that packet opens a new generation, the confirmation does not carry over to it.
TEST_F(InputBesidePictures, AConfirmationReadBeforeANewGenerationDoesNotArmItsLease) {
  auto client = open_session();
  control_over_video(*client);
  backend().clear_script("video_packet");
  backend().script("video_packet", Step::reply_bytes(sample_video_packets(1)[0]));
  const std::size_t statuses = served("status").size();

  backend().hold("video_packet");
  ASSERT_TRUE(client->send_text(R"({"type":"frame"})"));
  ASSERT_TRUE(backend().wait_for_requests("video_packet", 2, 5s));
  ASSERT_TRUE(client->send_text(R"({"type":"video_ready","generation":1})"));
  ASSERT_TRUE(backend().wait_for_arrivals("status", statuses + 1, 5s));
  backend().release("video_packet");

  auto video = client->read();
  EXPECT_TRUE(contains(video.data, R"("generation":2,)")) << video.data;
  EXPECT_TRUE(contains(video.data, R"("reset":true)")) << video.data;
  EXPECT_EQ(client->read().kind, Kind::Binary);
  ASSERT_TRUE(backend().wait_for_requests("status", statuses + 1, 5s));
  EXPECT_EQ(round_trip(*client, R"({"type":"control","enabled":true,"generation":2})").data,
            R"({"currentGeneration":2,"enabled":false,"error":"请先等待第一帧画面",)"
            R"("errorCode":"video-not-ready","generation":2,"recoverable":true,)"
            R"("type":"control"})");
}

// Endings while a picture is pending: the answer in progress finishes, the request queued
// behind it (which waits a second for its pacing) is never made, and the session ends as every
// session does (one "end", busy cleared, permit back).
class EndingsBesideAPicture : public InputBesidePictures {
 protected:
  void SetUp() override {
    InputBesidePictures::SetUp();
    restart_at_one_frame_per_second();
  }
  // A first frame request in its held backend call, and a second one behind it.
  std::unique_ptr<WsTestClient> open_with_a_held_picture() {
    auto client = open_session();
    backend().hold("frame");
    EXPECT_TRUE(client->send_text(R"({"type":"frame"})"));
    EXPECT_TRUE(backend().wait_for_requests("frame", 1, 5s));
    EXPECT_TRUE(client->send_text(R"({"type":"frame"})"));
    return client;
  }
  void expect_ended_cleanly() {
    EXPECT_TRUE(session_gone());
    EXPECT_FALSE(server->state().busy.load());
    EXPECT_EQ(end_requests(), 1u);
    EXPECT_EQ(served("frame").size(), 1u);
  }
};

TEST_F(EndingsBesideAPicture, ABrowserThatGoesAwayEndsTheSessionAfterTheHeldCall) {
  auto client = open_with_a_held_picture();
  client.reset();
  // The session waits for the call it cannot cut short.
  EXPECT_FALSE(session_gone(300ms));
  backend().release("frame");
  expect_ended_cleanly();
}

TEST_F(EndingsBesideAPicture, AFailureComesAfterThePictureInProgress) {
  auto client = open_with_a_held_picture();
  ASSERT_TRUE(client->send_text("{}"));
  backend().release("frame");

  auto picture = client->read();
  EXPECT_EQ(picture.kind, Kind::Binary);
  bool closed = false;
  std::vector<std::string> texts = client->read_until_closed(5s, &closed);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(message_of(texts[0]), "控制消息无效");
  EXPECT_TRUE(closed);
  expect_ended_cleanly();
}

TEST_F(EndingsBesideAPicture, AServerStopCutsThePacingWaitShort) {
  auto client = open_session();
  ASSERT_TRUE(client->send_text(R"({"type":"frame"})"));
  ASSERT_TRUE(client->send_text(kBurst[0].message));
  ASSERT_EQ(client->read().data, R"({"message":"请先启用控制","type":"input_error"})");
  // The picture would be due a second after the hello; the session's close frame comes first.
  const auto stopping = std::chrono::steady_clock::now();
  std::thread stopper([this] { stop_host_server(*server->handle); });
  bool closed = false;
  EXPECT_TRUE(client->read_until_closed(5s, &closed).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 900ms);
  EXPECT_TRUE(closed);
  stopper.join();
  EXPECT_EQ(end_requests(), 1u);
  EXPECT_TRUE(served("frame").empty());
}

// The server stops while a picture's backend call is held past the stop's wait for the session:
// the runtime goes with the session's coroutines still waiting, after the call has returned,
// and the session's end step still runs once.
TEST_F(EndingsBesideAPicture, AServerStopDuringAHeldCallWaitsForTheCall) {
  auto client = open_with_a_held_picture();
  std::thread stopper([this] { stop_host_server(*server->handle); });
  // Longer than the two seconds that the stop gives an open session to end.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(end_requests(), 0u);
  backend().release("frame");
  stopper.join();
  EXPECT_EQ(end_requests(), 1u);
  EXPECT_FALSE(server->state().busy.load());
  EXPECT_EQ(served("frame").size(), 1u);
}

}  // namespace
}  // namespace vantorine::testing
