/*
 * Exercises the ScriptedBackend double and ScriptedRandom. The backend routes each request by its
 * JSON "type" to that type's queue of scripted steps, which can be a text reply, bytes, an error
 * or a thrown exception. It logs every request with the time of its clock and can hold one type to
 * keep later requests waiting until that type is released. It can also be built from a JSON
 * script. ScriptedRandom's fill succeeds until the count set by fail_after is used up.
 */
#include "contracts/doubles/scripted_backend.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/doubles/fake_clock.h"
#include "platform/doubles/scripted_random.h"

namespace vantorine::platform {
namespace {

using namespace std::chrono_literals;

// Dereferences the reply without checking it, so callers pass only successful results.
std::string text_of(const Result<std::vector<std::uint8_t>>& reply) {
  return std::string(reply->begin(), reply->end());
}

// "frame" is scripted twice: the first request gets the error, and every later one repeats the
// last step, the bytes FF D8. The extra "n" member does not change routing. An unscripted type and
// text that is not JSON both get "{}"; the latter is logged with an empty type. All seven calls
// are logged, including the failed and the throwing ones.
TEST(ScriptedBackend, AnswersFromTheQueueOfEachTypeAndKeepsTheLastStep) {
  FakeClock clock;
  ScriptedBackend backend(clock);
  backend.script("begin", ScriptedBackend::Step::reply(R"({"ok":true})"));
  backend.script("frame", ScriptedBackend::Step::error("没有画面"));
  backend.script("frame", ScriptedBackend::Step::reply_bytes({0xFF, 0xD8}));
  backend.script("input", ScriptedBackend::Step::exception("input fault"));

  EXPECT_EQ(text_of(backend.handle_desktop_request(R"({"type":"begin"})")), R"({"ok":true})");
  // Only the fake clock moves, so the two logged times differ by exactly 5 ms.
  clock.advance(5ms);
  auto refused = backend.handle_desktop_request(R"({"type":"frame"})");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_text(), "没有画面");
  for (int round = 0; round < 2; ++round) {
    auto picture = backend.handle_desktop_request(R"({"type":"frame","n":1})");
    ASSERT_TRUE(picture.ok());
    EXPECT_EQ(*picture, (std::vector<std::uint8_t>{0xFF, 0xD8}));
  }
  EXPECT_THROW(backend.handle_desktop_request(R"({"type":"input"})"), std::runtime_error);
  EXPECT_EQ(text_of(backend.handle_desktop_request(R"({"type":"status"})")), "{}");
  EXPECT_EQ(text_of(backend.handle_desktop_request("not json")), "{}");

  auto log = backend.requests();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0].text, R"({"type":"begin"})");
  EXPECT_EQ(log[1].at - log[0].at, 5ms);
  EXPECT_EQ(backend.request_types(),
            (std::vector<std::string>{"begin", "frame", "frame", "frame", "input", "status", ""}));
}

// A held request has arrived but keeps the backend busy: the next request arrives too, and is
// served only after the held one, in that order.
TEST(ScriptedBackend, AHeldRequestKeepsTheNextOneWaitingUntilReleased) {
  ScriptedBackend backend;
  backend.script("frame", ScriptedBackend::Step::reply("JPEG"));
  // From here on, "frame" requests block inside handle_desktop_request until release("frame").
  backend.hold("frame");
  std::thread picture(
      [&] { EXPECT_EQ(text_of(backend.handle_desktop_request(R"({"type":"frame"})")), "JPEG"); });
  ASSERT_TRUE(backend.wait_for_requests("frame", 1, 5s));
  std::thread key([&] { EXPECT_TRUE(backend.handle_desktop_request(R"({"type":"key"})").ok()); });
  // An arrival is a request that has come in; a served request has reached its step. The key
  // request has arrived but stays unserved for 50 ms, because the held frame keeps the backend
  // busy.
  ASSERT_TRUE(backend.wait_for_arrivals("key", 1, 5s));
  EXPECT_FALSE(backend.wait_for_requests("key", 1, 50ms));
  EXPECT_FALSE(backend.wait_for_arrivals("key", 2, 0ms));
  // Releasing lets the frame finish first and the key after it, which is the order request_types
  // shows.
  backend.release("frame");
  picture.join();
  key.join();
  EXPECT_EQ(backend.request_types(), (std::vector<std::string>{"frame", "key"}));
}

// A reply step can be a "json" value (written back compactly), "hex" bytes, an "error" text, a
// "throw" text or a plain "text". "delayMs" sleeps in real time, which is why steady_clock
// measures at least 30 ms.
TEST(ScriptedBackend, ReadsAJsonScript) {
  auto backend = ScriptedBackend::from_json_script(R"({
      "formats": ["jpeg", "hevc-fmp4"],
      "replies": {
        "begin": [{"json": {"ok": true, "width": 1920}}],
        "frame": [{"hex": "ffd8ffd9", "delayMs": 30}],
        "stream": [{"error": "编码器不可用"}],
        "end": [{"throw": "end fault"}],
        "status": [{"text": "plain"}]
      }})");
  ASSERT_TRUE(backend.ok()) << backend.error_text();
  auto& scripted = *backend.value();
  EXPECT_EQ(scripted.supported_formats(), (std::vector<std::string>{"jpeg", "hevc-fmp4"}));
  EXPECT_EQ(text_of(scripted.handle_desktop_request(R"({"type":"begin"})")),
            R"({"ok":true,"width":1920})");
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(*scripted.handle_desktop_request(R"({"type":"frame"})"),
            (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xD9}));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 30ms);
  EXPECT_EQ(scripted.handle_desktop_request(R"({"type":"stream"})").error_text(), "编码器不可用");
  EXPECT_THROW(scripted.handle_desktop_request(R"({"type":"end"})"), std::runtime_error);
  EXPECT_EQ(text_of(scripted.handle_desktop_request(R"({"type":"status"})")), "plain");

  // Refused scripts: a top-level array, "formats" that is not an array, a step with no known kind,
  // and hex with non-hex digits.
  for (const char* bad : {"[]", R"({"formats": "jpeg"})", R"({"replies": {"x": [{}]}})",
                          R"({"replies": {"x": [{"hex": "zz"}]}})"}) {
    EXPECT_FALSE(ScriptedBackend::from_json_script(bad).ok()) << bad;
  }
}

TEST(ScriptedRandom, FailsAfterTheScriptedNumberOfFills) {
  ScriptedRandom random;
  std::uint8_t bytes[4];
  EXPECT_TRUE(random.fill(bytes));
  // One more fill succeeds after this call; every fill after that fails.
  random.fail_after(1);
  EXPECT_TRUE(random.fill(bytes));
  EXPECT_FALSE(random.fill(bytes));
  EXPECT_FALSE(random.fill(bytes));
}

}  // namespace
}  // namespace vantorine::platform
