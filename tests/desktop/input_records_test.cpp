#include <gtest/gtest.h>

#include "desktop/input_injection.h"
#include "native/backend_fixture.h"

namespace vantorine::testing {
namespace {

using platform::InputRecord;

InputRecord mouse(std::int32_t dx, std::int32_t dy, std::uint32_t data, std::uint32_t flags) {
  InputRecord record;
  record.type = platform::kInputMouse;
  record.mouse = {dx, dy, data, flags, 0, 0};
  return record;
}

InputRecord key(std::uint16_t scan, std::uint32_t flags) {
  InputRecord record;
  record.type = platform::kInputKeyboard;
  record.keyboard = {0, scan, flags, 0, 0};
  return record;
}

// Compares the members the system reads.
bool same(const InputRecord& a, const InputRecord& b) {
  if (a.type != b.type) return false;
  if (a.type == platform::kInputMouse) {
    return a.mouse.dx == b.mouse.dx && a.mouse.dy == b.mouse.dy &&
           a.mouse.mouse_data == b.mouse.mouse_data && a.mouse.flags == b.mouse.flags &&
           a.mouse.time == 0 && a.mouse.extra_info == 0;
  }
  return a.keyboard.virtual_key == 0 && a.keyboard.scan == b.keyboard.scan &&
         a.keyboard.flags == b.keyboard.flags && a.keyboard.time == 0 && a.keyboard.extra_info == 0;
}

void expect_records(const std::vector<InputRecord>& got, const std::vector<InputRecord>& want,
                    const std::string& label) {
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(same(got[i], want[i]))
        << label << " record " << i << ": type " << got[i].type << " dx " << got[i].mouse.dx
        << " dy " << got[i].mouse.dy << " data " << got[i].mouse.mouse_data << " flags "
        << got[i].mouse.flags << " scan " << got[i].keyboard.scan << " kflags "
        << got[i].keyboard.flags;
  }
}

struct InputFixture {
  platform::RecordingInputInjector injector;
  std::set<std::string> keys;
  std::set<std::uint8_t> buttons;

  Status run(const std::string& text) {
    const auto request = nlohmann::json::parse(text);
    const std::string type = request["type"];
    if (type == "pointer") return inject_pointer(request, injector);
    if (type == "button") return inject_button(request, buttons, injector);
    if (type == "scroll") return inject_scroll(request, injector);
    if (type == "key") return inject_key(request, keys, injector);
    return inject_text(request, injector);
  }
};

TEST(InputRecords, EachRequestBuildsTheSystemRecords) {
  const std::uint32_t move = 0x8001;
  struct Case {
    const char* request;
    std::vector<InputRecord> want;
  };
  const Case cases[] = {
      {R"({"type":"pointer","x":0.5,"y":0.5})", {mouse(32768, 32768, 0, move)}},
      {R"({"type":"pointer","x":1.0})", {mouse(65535, 0, 0, move)}},
      {R"({"type":"pointer","x":"0.5","y":-1e12})", {mouse(0, INT32_MIN, 0, move)}},
      {R"({"type":"button","button":0,"x":0.25,"y":1,"down":true})",
       {mouse(16384, 65535, 0, move), mouse(16384, 65535, 0, 0x0002 | move)}},
      {R"({"type":"button","button":256,"down":false})",
       {mouse(0, 0, 0, move), mouse(0, 0, 0, 0x0004 | move)}},
      {R"({"type":"button","button":-1,"down":true})",
       {mouse(0, 0, 0, move), mouse(0, 0, 0, 0x0002 | move)}},
      {R"({"type":"button","button":1.0,"down":true})",
       {mouse(0, 0, 0, move), mouse(0, 0, 0, 0x0002 | move)}},
      {R"({"type":"button","button":1,"down":true})",
       {mouse(0, 0, 0, move), mouse(0, 0, 0, 0x0020 | move)}},
      {R"({"type":"button","button":2,"down":"yes"})",
       {mouse(0, 0, 0, move), mouse(0, 0, 0, 0x0010 | move)}},
      {R"({"type":"scroll","dy":120})", {mouse(0, 0, static_cast<std::uint32_t>(-120), 0x0800)}},
      {R"({"type":"scroll","dx":-240.4,"dy":-60})",
       {mouse(0, 0, 60, 0x0800), mouse(0, 0, static_cast<std::uint32_t>(-240), 0x1000)}},
      {R"({"type":"scroll","dx":0,"dy":0})", {}},
      {R"({"type":"key","code":"KeyA","down":true})", {key(0x1E, 0x0008)}},
      {R"({"type":"key","code":"ControlRight","down":true})", {key(0x1D, 0x0009)}},
      {R"({"type":"key","code":"ArrowUp","down":false})", {key(0x48, 0x000B)}},
      {R"({"type":"key","code":"F12","down":false})", {key(0x58, 0x000A)}},
      {R"({"type":"key","code":"KeyA","down":true,"repeat":true})", {}},
      {R"({"type":"text","text":""})", {}},
      {R"({"type":"text","text":"aé"})", {key('a', 4), key('a', 6), key(0xE9, 4), key(0xE9, 6)}},
      {R"({"type":"text","text":"😀"})",
       {key(0xD83D, 4), key(0xD83D, 6), key(0xDE00, 4), key(0xDE00, 6)}},
  };
  for (const Case& c : cases) {
    InputFixture f;
    const Status done = f.run(c.request);
    EXPECT_TRUE(done.ok()) << c.request << ": " << (done.ok() ? "" : done.error_text());
    expect_records(f.injector.injected, c.want, c.request);
  }
}

TEST(InputRecords, RefusalsNameTheirCause) {
  struct Case {
    const char* request;
    const char* error;
  };
  const Case cases[] = {
      {R"({"type":"key","down":true})", "按键请求缺少 code"},
      {R"({"type":"key","code":7})", "按键请求缺少 code"},
      {R"({"type":"key","code":"keya","down":true})", "不支持此按键"},
      {R"({"type":"key","code":"NumpadEnter"})", "不支持此按键"},
      {R"({"type":"text","text":null})", "文本请求缺少 text"},
      {R"({"type":"button","button":3,"down":true})", "不支持此鼠标按钮"},
  };
  for (const Case& c : cases) {
    InputFixture f;
    const Status done = f.run(c.request);
    ASSERT_FALSE(done.ok()) << c.request;
    EXPECT_EQ(done.error_text(), c.error) << c.request;
    EXPECT_TRUE(f.injector.batches.empty()) << c.request;
    EXPECT_TRUE(f.buttons.empty());
  }
}

TEST(InputRecords, HeldKeysAndButtonsAreReleasedKeysFirst) {
  InputFixture f;
  ASSERT_TRUE(f.run(R"({"type":"key","code":"ShiftLeft","down":true})").ok());
  ASSERT_TRUE(f.run(R"({"type":"key","code":"AltRight","down":true})").ok());
  ASSERT_TRUE(f.run(R"({"type":"button","button":2,"down":true})").ok());
  ASSERT_TRUE(f.run(R"({"type":"key","code":"KeyQ","down":false})").ok());  // never pressed
  expect_records({f.injector.injected.back()}, {key(0x10, 0x000A)}, "key-up without press");
  f.injector.injected.clear();
  release_held_input(f.keys, f.buttons, f.injector);
  ASSERT_EQ(f.injector.injected.size(), 3u);
  // Keys first (any order among them), then the right button up where the pointer is.
  std::set<std::pair<std::uint16_t, std::uint32_t>> ups;
  for (int i = 0; i < 2; ++i) {
    ups.insert({f.injector.injected[i].keyboard.scan, f.injector.injected[i].keyboard.flags});
  }
  EXPECT_EQ(ups,
            (std::set<std::pair<std::uint16_t, std::uint32_t>>{{0x2A, 0x000A}, {0x38, 0x000B}}));
  expect_records({f.injector.injected[2]}, {mouse(0, 0, 0, 0x0010)}, "button up");
  EXPECT_TRUE(f.keys.empty());
  EXPECT_TRUE(f.buttons.empty());
}

TEST(InputRecords, BatchesOfSixtyFourAndPartialAcceptance) {
  InputFixture f;
  const std::string text(40, 'x');  // 80 records: 64 + 16
  ASSERT_TRUE(f.run(R"({"type":"text","text":")" + text + R"("})").ok());
  ASSERT_EQ(f.injector.batches.size(), 2u);
  EXPECT_EQ(f.injector.batches[0].size(), 64u);
  EXPECT_EQ(f.injector.batches[1].size(), 16u);
  // The queue hears that the text is complete once, after its last batch.
  EXPECT_EQ(f.injector.text_ends, std::vector<std::size_t>{2});
  ASSERT_TRUE(f.run(R"({"type":"text","text":""})").ok());
  ASSERT_TRUE(f.run(R"({"type":"key","code":"KeyA","down":true})").ok());
  EXPECT_EQ(f.injector.text_ends, std::vector<std::size_t>{2});

  InputFixture partial;
  partial.injector.accept_next = 10;
  const Status done = partial.run(R"({"type":"text","text":")" + text + R"("})");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error_text(), "系统拒绝了输入注入（10/64）");
  EXPECT_EQ(partial.injector.batches.size(), 1u);  // no retry, no later batch
  // What the queue changed for the text is put back after a refusal too.
  EXPECT_EQ(partial.injector.text_ends, std::vector<std::size_t>{1});

  // A refused press still counts as held, as the remote side pressed it.
  InputFixture held;
  held.injector.accept_next = 1;
  EXPECT_FALSE(held.run(R"({"type":"button","button":0,"down":true})").ok());
  EXPECT_EQ(held.buttons, std::set<std::uint8_t>{0});
}

TEST(InputRecords, NumbersRoundHalfAwayFromZeroAndClamp) {
  EXPECT_EQ(to_i32(2.5), 3);
  EXPECT_EQ(to_i32(-2.5), -3);
  EXPECT_EQ(to_i32(1e300), INT32_MAX);
  EXPECT_EQ(to_i32(-1e300), INT32_MIN);
  EXPECT_EQ(to_i32(std::nan("")), 0);
}

TEST(InputRequests, ControlGatesInputButNotRelease) {
  BackendFixture f;
  auto backend = f.make();
  auto send = [&](const char* text) { return reply_text(backend->handle_desktop_request(text)); };
  EXPECT_EQ(send(R"({"type":"key","code":"nope","down":true})"), "error: 控制尚未开启");
  EXPECT_EQ(send(R"({"type":"release"})"), R"({"ok":true})");
  ASSERT_EQ(send(R"({"type":"begin"})"), R"({"ok":true})");
  EXPECT_EQ(send(R"({"type":"control","enabled":true})"), "error: 屏幕采集或输入权限尚未就绪");
  EXPECT_EQ(send(R"({"type":"frame"})"), "");
  platform::FakeFrame frame(64, 64);
  f.screen->deliver(frame);
  EXPECT_EQ(send(R"({"type":"control","enabled":true})"), R"({"ok":true})");
  EXPECT_EQ(send(R"({"type":"key","code":"ShiftLeft","down":true})"), R"({"ok":true})");
  EXPECT_EQ(send(R"({"type":"button","button":2,"down":true})"), R"({"ok":true})");
  f.input->injected.clear();
  // Switching control off releases what is held.
  EXPECT_EQ(send(R"({"type":"control","enabled":false})"), R"({"ok":true})");
  expect_records(f.input->injected, {key(0x2A, 0x000A), mouse(0, 0, 0, 0x0010)}, "control off");
  EXPECT_EQ(send(R"({"type":"pointer","x":0.5,"y":0.5})"), "error: 控制尚未开启");
}

}  // namespace
}  // namespace vantorine::testing
