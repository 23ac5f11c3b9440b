// Text typed through the real XTest injector into a real X client (x-text-recorder) on a private
// Xvfb: what the client reads must be the text, byte for byte, whatever the characters, the
// keyboard layout and the modifiers held or locked at the time.
#include <csignal>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "native/backend_fixture.h"
#include "support/child_process.h"
#include "support/utf8_text.h"
#include "support/x_desktop.h"

// After the host's and the test framework's headers: Xlib's macros (None, Status) clash with them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace vantorine::testing {
namespace {

using namespace std::chrono_literals;

using ::vantorine::testing::utf8;

std::string utf8(const std::u32string& text) {
  std::string out;
  for (const char32_t point : text) out += utf8(point);
  return out;
}

// What an X client reads for the text: the Return key reads as a carriage return.
std::string as_read(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = '\r';
  }
  return text;
}

std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump();
}

// One key press that produced text in the recorder.
struct TypedKey {
  std::string text;
  unsigned keycode = 0;
  unsigned state = 0;
};

std::optional<TypedKey> parse_typed(const std::string& line) {
  std::istringstream fields(line);
  std::string hex;
  TypedKey key;
  if (!(fields >> hex >> key.keycode >> key.state) || hex.size() % 2 != 0) return std::nullopt;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    key.text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return key;
}

class X11Text : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = PrivateXDesktop::start();
    ASSERT_TRUE(desktop_) << "Xvfb is needed";
    display_ = desktop_->display();
    recorder_ = start_text_recorder();
    ASSERT_TRUE(recorder_) << "x-text-recorder did not start";

    backend_ = testing::real_backend_in_control();
    ASSERT_FALSE(HasFailure());
  }

  void TearDown() override {
    backend_.reset();
    recorder_.reset();
  }

  std::string send(const std::string& request) {
    return reply_text(backend_->handle_desktop_request(request));
  }

  std::string send_text(const std::string& text) {
    return send(R"({"type":"text","text":)" + json_string(text) + "}");
  }

  // Sends the request on a thread of its own while the recorder's output is read here, so that
  // a full pipe never stalls the client, and answers the keys that typed at least `bytes` bytes
  // (fewer when the client went quiet for 10 s). `on_key` is called after each key read with the
  // number of keys read so far.
  std::vector<TypedKey> type_while_reading(
      const std::string& request, std::size_t bytes,
      const std::function<void(std::size_t)>& on_key = [](std::size_t) {}) {
    auto reply = std::async(std::launch::async, [&] { return send(request); });
    std::vector<TypedKey> keys = read_keys(bytes, on_key);
    EXPECT_EQ(reply.get(), R"({"ok":true})");
    return keys;
  }

  std::vector<TypedKey> read_keys(
      std::size_t bytes, const std::function<void(std::size_t)>& on_key = [](std::size_t) {}) {
    std::vector<TypedKey> keys;
    std::size_t received = 0;
    while (received < bytes) {
      const std::optional<std::string> line = recorder_->read_line(10s);
      if (!line) break;
      std::optional<TypedKey> key = parse_typed(*line);
      if (!key) {
        ADD_FAILURE() << "unreadable recorder line: " << *line;
        break;
      }
      received += key->text.size();
      keys.push_back(std::move(*key));
      on_key(keys.size());
    }
    return keys;
  }

  static std::string text_of(const std::vector<TypedKey>& keys) {
    std::string text;
    for (const TypedKey& key : keys) text += key.text;
    return text;
  }

  std::string typed(const std::string& request, std::size_t bytes) {
    std::string text;
    for (const TypedKey& key : type_while_reading(request, bytes)) text += key.text;
    return text;
  }

  // Types `text` as one text request and answers what the client read.
  std::string type_text(const std::string& text) {
    return typed(R"({"type":"text","text":)" + json_string(text) + "}", text.size());
  }

  // Key codes that carry no symbol in the server's keymap.
  std::set<unsigned> empty_keycodes() {
    int min_code = 0, max_code = 0, per_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code),
                                      max_code - min_code + 1, &per_code);
    std::set<unsigned> empty;
    for (int code = min_code; code <= max_code; ++code) {
      bool none = true;
      for (int level = 0; level < per_code; ++level) {
        if (map[(code - min_code) * per_code + level] != NoSymbol) none = false;
      }
      if (none) empty.insert(static_cast<unsigned>(code));
    }
    XFree(map);
    return empty;
  }

  // Types `text` and checks that it arrived whole with every character on a key of the layout,
  // none on a spare key code; the keys as the client read them.
  std::vector<TypedKey> type_on_layout_keys(const std::string& text) {
    const std::set<unsigned> empty_before = empty_keycodes();
    std::vector<TypedKey> keys =
        type_while_reading(R"({"type":"text","text":)" + json_string(text) + "}", text.size());
    std::string received;
    for (const TypedKey& key : keys) {
      received += key.text;
      EXPECT_EQ(empty_before.count(key.keycode), 0u) << "typed on a spare: " << key.text;
    }
    EXPECT_EQ(received, text);
    return keys;
  }

  // How many groups the server's keyboard has.
  int keyboard_groups() {
    XkbDescPtr keyboard = XkbGetMap(display_, 0, XkbUseCoreKbd);
    if (keyboard == nullptr) return -1;
    XkbGetControls(display_, XkbGroupsWrapMask, keyboard);
    const int groups = keyboard->ctrls != nullptr ? keyboard->ctrls->num_groups : -1;
    XkbFreeKeyboard(keyboard, 0, True);
    return groups;
  }

  unsigned locked_modifiers() {
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    return state.locked_mods;
  }

  std::unique_ptr<PrivateXDesktop> desktop_;
  Display* display_ = nullptr;
  std::unique_ptr<ChildProcess> recorder_;
  std::shared_ptr<NativeDesktopBackend> backend_;
};

// 2,000 characters drawn from every kind a paste carries: printable ASCII (symbols and capitals
// need Shift), Latin-1 and the euro sign (not on the server's US keyboard), Chinese, emoji
// outside the basic plane, tabs and line breaks. Far more distinct characters than spare key
// codes, so spares are reused many times within the one request.
std::u32string mixed_text(std::size_t length) {
  std::u32string ascii;
  for (char32_t c = 0x20; c <= 0x7E; ++c) ascii += c;
  std::u32string latin;
  for (char32_t c = 0xA1; c <= 0xFF; ++c) latin += c;
  latin += U"€";
  const std::u32string chinese =
      U"发送文字的一是不了人我在有他这为之大来以个中上们到说国和地也子时道出而要于就下得可你年生"
      U"自会那后能对着事其里所去行过家十用天如然作方成者多日都三小军二无同么经法当起与好看学进种"
      U"将还分此心前面又定见只主没公从日本語かなカタカナ한국어";
  const std::u32string emoji = U"😀😂👍🎉🚀🌏🐼🍣✅❤";
  const std::u32string breaks = U"\t\n";
  std::mt19937 random(20261213);
  std::u32string text;
  while (text.size() < length) {
    const unsigned kind = random() % 20;
    const std::u32string& pool = kind < 9    ? ascii
                                 : kind < 12 ? latin
                                 : kind < 17 ? chinese
                                 : kind < 19 ? emoji
                                             : breaks;
    text += pool[random() % pool.size()];
  }
  return text;
}

void expect_same_text(const std::string& received, const std::string& text) {
  EXPECT_EQ(received, as_read(text));
  if (received != as_read(text)) {
    std::size_t at = 0;
    while (at < received.size() && at < text.size() && received[at] == as_read(text)[at]) ++at;
    ADD_FAILURE() << "first difference at byte " << at << " of " << text.size();
  }
}

TEST_F(X11Text, TwoThousandMixedCharactersArriveInOrder) {
  const std::set<unsigned> empty_before = empty_keycodes();
  const int groups_before = keyboard_groups();
  const std::string text = utf8(mixed_text(2000));
  ASSERT_LE(text.size(), 6000u);
  expect_same_text(type_text(text), text);
  // The borrowed key codes stay borrowed for a quiet while, then every one carries no symbol
  // again and the keyboard has the groups it had.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (empty_keycodes() != empty_before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(empty_keycodes(), empty_before);
  EXPECT_EQ(keyboard_groups(), groups_before);
}

// Distinct characters that no key of the layout carries: consecutive Chinese characters.
std::u32string distinct_characters(std::size_t count) {
  std::u32string text;
  for (std::size_t i = 0; i < count; ++i) text += static_cast<char32_t>(0x4E00 + i);
  return text;
}

// A program that stops reading its events for a moment (a long redraw, a pause for a disk write)
// while a text with more distinct characters than the spare key codes hold at once is typed:
// the spares are reused during the text, and still every character arrives, in order.
TEST_F(X11Text, AReaderStoppedWhileSparesAreReusedReadsEveryCharacter) {
  // Every level of every group of every spare key code, and then some.
  const std::size_t slots = (empty_keycodes().size() - 1) * 4 * 4;
  std::u32string characters = distinct_characters(slots + 90);
  // Characters from the start come again after the spares have been reused.
  characters += characters.substr(0, 60) + U"end";
  const std::string text = utf8(characters);
  ASSERT_LE(characters.size(), 2000u);
  ASSERT_LE(text.size(), 6000u);
  const std::vector<TypedKey> keys = type_while_reading(
      R"({"type":"text","text":)" + json_string(text) + "}", text.size(), [&](std::size_t read) {
        if (read != 40) return;
        ASSERT_TRUE(recorder_->send_signal(SIGSTOP));
        std::this_thread::sleep_for(600ms);
        ASSERT_TRUE(recorder_->send_signal(SIGCONT));
      });
  expect_same_text(text_of(keys), text);
}

// The same program stopped while a text is typed and for a moment after it ends: once it reads
// its events, the characters are still on the key codes they were typed with.
TEST_F(X11Text, AReaderStoppedAfterTheTextEndsReadsEveryCharacter) {
  const std::string text = "Grüße, " + utf8(distinct_characters(60)) + " Ωμέγα Привет 😀!";
  ASSERT_TRUE(recorder_->send_signal(SIGSTOP));
  const std::string reply = send_text(text);
  std::this_thread::sleep_for(600ms);
  ASSERT_TRUE(recorder_->send_signal(SIGCONT));
  EXPECT_EQ(reply, R"({"ok":true})");
  expect_same_text(text_of(read_keys(text.size())), text);
  // And so does a second text typed on the spares the first one left.
  expect_same_text(type_text(text), text);
}

TEST_F(X11Text, PastedTextsArriveUnchanged) {
  const std::string texts[] = {
      "P@ssw0rd!#Secure$%^&*",
      "Dear Bob, Thanks! See https://Example.COM/",
      "ü ï",
      "发送文字",
      "Tab\there\nnext line\n",
      "~`|\\\"'<>?:{}[]()_+-=",
      "ÄÖÜäöüß éÉ ñÑ çÇ ¿¡ °±² €",
      "😀a😀b👍",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(type_text(text), as_read(text)) << text;
  }
}

TEST_F(X11Text, HeldModifiersDoNotChangeTextAndStayHeld) {
  ASSERT_EQ(send(R"({"type":"key","code":"ShiftLeft","down":true})"), R"({"ok":true})");
  EXPECT_EQ(type_text("ab1"), "ab1");
  // Shift is still down for the keys that follow.
  EXPECT_EQ(typed(R"({"type":"key","code":"KeyA","down":true})", 1), "A");
  ASSERT_EQ(send(R"({"type":"key","code":"KeyA","down":false})"), R"({"ok":true})");
  ASSERT_EQ(send(R"({"type":"key","code":"ShiftLeft","down":false})"), R"({"ok":true})");

  // Held Control would turn the letters into control characters (shortcuts).
  ASSERT_EQ(send(R"({"type":"key","code":"ControlLeft","down":true})"), R"({"ok":true})");
  ASSERT_EQ(send(R"({"type":"key","code":"AltLeft","down":true})"), R"({"ok":true})");
  EXPECT_EQ(type_text("xy Z!é"), "xy Z!é");
  ASSERT_EQ(send(R"({"type":"key","code":"AltLeft","down":false})"), R"({"ok":true})");
  EXPECT_EQ(typed(R"({"type":"key","code":"KeyB","down":true})", 1), "\x02");
  ASSERT_EQ(send(R"({"type":"key","code":"KeyB","down":false})"), R"({"ok":true})");
  ASSERT_EQ(send(R"({"type":"key","code":"ControlLeft","down":false})"), R"({"ok":true})");
  EXPECT_EQ(type_text("ok"), "ok");
}

TEST_F(X11Text, CapsLockDoesNotChangeTextAndStaysLocked) {
  ASSERT_EQ(send(R"({"type":"key","code":"KeyA","down":true})"), R"({"ok":true})");
  ASSERT_EQ(send(R"({"type":"key","code":"KeyA","down":false})"), R"({"ok":true})");
  ASSERT_EQ(desktop_->server().run("xdotool key Caps_Lock"), 0);
  ASSERT_NE(locked_modifiers() & LockMask, 0u);
  EXPECT_EQ(typed(R"({"type":"key","code":"KeyB","down":true})", 2), "aB");
  ASSERT_EQ(send(R"({"type":"key","code":"KeyB","down":false})"), R"({"ok":true})");
  EXPECT_EQ(type_text("aB1! éÉ üÜ 文"), "aB1! éÉ üÜ 文");
  EXPECT_NE(locked_modifiers() & LockMask, 0u);
}

// On a German layout "@", "{" and "²" sit on the third level of "q", "7" and "2" (AltGr), and the
// umlauts have keys of their own: each is typed on its own key, no spare key code needed.
TEST_F(X11Text, AltGrLevelsOfTheLayoutAreTypedOnTheirKeys) {
  ASSERT_EQ(desktop_->server().run("setxkbmap de"), 0);
  const std::vector<TypedKey> keys = type_on_layout_keys("@{²üß Qy");
  ASSERT_FALSE(keys.empty());
  const KeyCode q = XKeysymToKeycode(display_, 'q');
  EXPECT_EQ(keys[0].keycode, q);
  EXPECT_NE(keys[0].state & Mod5Mask, 0u);
}

// With a US and a German group and the US group active, "ü" and "ß" exist only in the second
// group: they are typed on their keys with that group locked, and the first group is active again
// afterwards.
TEST_F(X11Text, CharactersOfAnotherGroupAreTypedInThatGroup) {
  ASSERT_EQ(desktop_->server().run("setxkbmap -layout us,de"), 0);
  const std::vector<TypedKey> keys = type_on_layout_keys("aüßz");
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(XkbGroupForCoreState(keys[1].state), 1u);
  EXPECT_EQ(XkbGroupForCoreState(keys[3].state), 0u);
  XkbStateRec state{};
  XkbGetState(display_, XkbUseCoreKbd, &state);
  EXPECT_EQ(state.locked_group, 0);
}

}  // namespace
}  // namespace vantorine::testing
