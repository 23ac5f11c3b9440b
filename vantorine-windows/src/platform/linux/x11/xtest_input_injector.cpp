// Input records injected through XTest on a connection of its own.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#undef Status
#include "platform/clock.h"
#include "platform/input_injector.h"
#include "platform/linux/x11/x11_connection.h"
#include "platform/linux/x11/x11_text_keyboard.h"
#include "platform/threads.h"

namespace vantorine::platform {
namespace {

using x11::TextKeyboard;
using x11::X11Connection;
using x11::X11ErrorTrap;

constexpr std::uint32_t kMove = 0x0001, kLeftDown = 0x0002, kLeftUp = 0x0004, kRightDown = 0x0008,
                        kRightUp = 0x0010, kMiddleDown = 0x0020, kMiddleUp = 0x0040,
                        kWheel = 0x0800, kHWheel = 0x1000, kAbsolute = 0x8000;
constexpr std::uint32_t kKnownMouseFlags = kMove | kLeftDown | kLeftUp | kRightDown | kRightUp |
                                           kMiddleDown | kMiddleUp | kWheel | kHWheel | kAbsolute;
constexpr std::uint32_t kExtended = 0x0001, kKeyUp = 0x0002, kUnicode = 0x0004, kScanCode = 0x0008;
constexpr std::int32_t kWheelClick = 120;

// Set-1 scan codes as the evdev server numbers its keys (scan + 8), with the key symbol each is
// expected to carry, so that a server with another key numbering is caught and looked up.
struct KeySlot {
  std::uint16_t scan;
  bool extended;
  unsigned keycode;
  KeySym keysym;
};

constexpr std::array<KeySlot, 13> kExtendedKeys = {{
    {0x1D, true, 105, XK_Control_R},
    {0x38, true, 108, XK_Alt_R},
    {0x47, true, 110, XK_Home},
    {0x48, true, 111, XK_Up},
    {0x49, true, 112, XK_Prior},
    {0x4B, true, 113, XK_Left},
    {0x4D, true, 114, XK_Right},
    {0x4F, true, 115, XK_End},
    {0x50, true, 116, XK_Down},
    {0x51, true, 117, XK_Next},
    {0x53, true, 119, XK_Delete},
    {0x5B, true, 133, XK_Super_L},
    {0x5C, true, 134, XK_Super_R},
}};

KeySym plain_scan_keysym(std::uint16_t scan) {
  static const KeySym kRow[0x59] = {
      NoSymbol,      XK_Escape,    XK_1,           XK_2,
      XK_3,          XK_4,         XK_5,           XK_6,
      XK_7,          XK_8,         XK_9,           XK_0,
      XK_minus,      XK_equal,     XK_BackSpace,   XK_Tab,
      XK_q,          XK_w,         XK_e,           XK_r,
      XK_t,          XK_y,         XK_u,           XK_i,
      XK_o,          XK_p,         XK_bracketleft, XK_bracketright,
      XK_Return,     XK_Control_L, XK_a,           XK_s,
      XK_d,          XK_f,         XK_g,           XK_h,
      XK_j,          XK_k,         XK_l,           XK_semicolon,
      XK_apostrophe, XK_grave,     XK_Shift_L,     XK_backslash,
      XK_z,          XK_x,         XK_c,           XK_v,
      XK_b,          XK_n,         XK_m,           XK_comma,
      XK_period,     XK_slash,     XK_Shift_R,     XK_KP_Multiply,
      XK_Alt_L,      XK_space,     XK_Caps_Lock,   XK_F1,
      XK_F2,         XK_F3,        XK_F4,          XK_F5,
      XK_F6,         XK_F7,        XK_F8,          XK_F9,
      XK_F10,        NoSymbol,     NoSymbol,       NoSymbol,
      NoSymbol,      NoSymbol,     NoSymbol,       NoSymbol,
      NoSymbol,      NoSymbol,     NoSymbol,       NoSymbol,
      NoSymbol,      NoSymbol,     NoSymbol,       NoSymbol,
      NoSymbol,      NoSymbol,     NoSymbol,       XK_F11,
      XK_F12,
  };
  return scan < 0x59 ? kRow[scan] : NoSymbol;
}

KeySym unicode_keysym(std::uint32_t point) {
  switch (point) {
    case '\r':
    case '\n':
      return XK_Return;
    case '\t':
      return XK_Tab;
    case '\b':
      return XK_BackSpace;
    default:
      break;
  }
  if ((point >= 0x20 && point <= 0x7E) || (point >= 0xA0 && point <= 0xFF)) return point;
  return 0x1000000 + point;
}

bool is_text(const InputRecord& record) {
  return record.type == kInputKeyboard && (record.keyboard.flags & kUnicode) != 0 &&
         record.keyboard.virtual_key == 0;
}

// What one UTF-16 unit of text does: a surrogate pair is one character, pressed with the low
// unit's press and released with its release; the high unit only waits in `high`.
struct TextStep {
  enum class Kind : std::uint8_t { Nothing, Press, Release, Invalid } kind;
  KeySym keysym = NoSymbol;
};

TextStep text_step(std::uint16_t unit, bool up, std::uint16_t& high) {
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (!up) high = unit;
    return {TextStep::Kind::Nothing};
  }
  std::uint32_t point = unit;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (high == 0) return {TextStep::Kind::Invalid};
    point = 0x10000 + ((high - 0xD800u) << 10) + (unit - 0xDC00u);
    if (up) high = 0;
  }
  return {up ? TextStep::Kind::Release : TextStep::Kind::Press, unicode_keysym(point)};
}

class XTestInputInjector final : public InputInjector {
 public:
  // `threads` starts the spare keeper (see `keep_spares`) when a text first borrows spares.
  XTestInputInjector(const Clock& clock, ThreadStarter& threads)
      : clock_(clock), threads_(threads) {}

  ~XTestInputInjector() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (keeper_) keeper_->join();
    std::lock_guard lock(mutex_);
    end_text_run();
    give_back_spares();
  }

  std::uint32_t send(std::span<const InputRecord> records) override {
    std::lock_guard lock(mutex_);
    if (!connect()) return 0;
    plan_text(records);
    std::size_t presses = 0;
    std::uint32_t accepted = 0;
    for (const InputRecord& record : records) {
      X11ErrorTrap trap;
      bool injected = false;
      if (is_text(record)) {
        injected = type_unit(record.keyboard, presses);
      } else {
        // Keys and buttons meet the keyboard as the user left it, not as the text run set it.
        text_->finish();
        injected = inject(record);
      }
      if (!injected) break;
      XSync(display(), False);
      if (trap.failed() || connection_->lost()) break;
      ++accepted;
    }
    if (connection_->lost()) drop_connection();
    watch_spares();
    return accepted;
  }

  void end_text() override {
    std::lock_guard lock(mutex_);
    end_text_run();
    watch_spares();
  }

 private:
  Display* display() const { return connection_->display(); }

  bool connect() {
    if (connection_ && !connection_->lost()) return true;
    drop_connection();
    auto connection = X11Connection::open(nullptr);
    if (!connection) return false;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(connection->display(), &event_base, &error_base, &major, &minor)) {
      return false;
    }
    connection_ = std::move(connection);
    monitor_ = x11::primary_monitor_geometry(display());
    learn_keymap();
    text_.emplace(display(), clock_);
    return true;
  }

  void drop_connection() {
    // The text keyboard goes first: it runs on the connection.
    text_.reset();
    connection_.reset();
    high_surrogate_ = 0;
  }

  void end_text_run() {
    if (!connection_ || connection_->lost() || !text_) return;
    X11ErrorTrap trap;
    text_->finish();
    if (connection_->lost()) drop_connection();
  }

  // The borrowed key codes stay mapped after a text, so that a program that reads its keys late
  // still finds the characters; they go back once nothing has been typed for a while.
  void give_back_spares() {
    if (!connection_ || connection_->lost() || !text_) return;
    X11ErrorTrap trap;
    text_->give_back();
    if (connection_->lost()) drop_connection();
  }

  // The time the spares are due back may have changed: the keeper looks again. It is started
  // with the first borrowed spare, so that an injector that never types text starts no thread;
  // when it cannot start, the spares go back when the injector ends.
  void watch_spares() {
    if (!keeper_ && !keeper_failed_ && text_ && text_->give_back_due()) {
      Result<std::unique_ptr<JoinHandle>> started =
          threads_.start("text-spares", [this] { keep_spares(); });
      if (started.ok()) {
        keeper_ = std::move(started.value());
      } else {
        keeper_failed_ = true;
      }
    }
    wake_.notify_all();
  }

  // Gives the borrowed key codes back once they have been quiet for a while; runs until the
  // injector ends.
  void keep_spares() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      const std::optional<MonoTime> due = text_ ? text_->give_back_due() : std::nullopt;
      if (!due) {
        wake_.wait(lock);
      } else if (clock_.now() < *due) {
        wake_.wait_until(lock, *due);
      } else {
        end_text_run();
        give_back_spares();
      }
    }
  }

  // Checks the evdev numbering once against the server's keymap; keys whose symbol sits
  // elsewhere are looked up by symbol.
  void learn_keymap() {
    int min_code = 8, max_code = 255;
    XDisplayKeycodes(display(), &min_code, &max_code);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(display(), static_cast<KeyCode>(min_code),
                                      max_code - min_code + 1, &per_code);
    auto level0 = [&](unsigned code) -> KeySym {
      if (map == nullptr || code < static_cast<unsigned>(min_code) ||
          code > static_cast<unsigned>(max_code)) {
        return NoSymbol;
      }
      return map[(code - static_cast<unsigned>(min_code)) * static_cast<unsigned>(per_code)];
    };
    auto resolve = [&](unsigned code, KeySym expected) -> unsigned {
      if (expected == NoSymbol || level0(code) == expected) return code;
      const KeyCode found = XKeysymToKeycode(display(), expected);
      return found != 0 ? found : code;
    };
    plain_codes_.fill(0);
    for (std::uint16_t scan = 1; scan < plain_codes_.size(); ++scan) {
      plain_codes_[scan] = resolve(scan + 8u, plain_scan_keysym(scan));
    }
    for (std::size_t i = 0; i < kExtendedKeys.size(); ++i) {
      extended_codes_[i] = resolve(kExtendedKeys[i].keycode, kExtendedKeys[i].keysym);
    }
    if (map != nullptr) XFree(map);
  }

  std::optional<unsigned> scan_keycode(std::uint16_t scan, bool extended) const {
    if (!extended) {
      if (scan == 0 || scan >= plain_codes_.size()) return std::nullopt;
      return plain_codes_[scan];
    }
    for (std::size_t i = 0; i < kExtendedKeys.size(); ++i) {
      if (kExtendedKeys[i].scan == scan) return extended_codes_[i];
    }
    return std::nullopt;
  }

  bool inject(const InputRecord& record) {
    if (record.type == kInputMouse) return inject_mouse(record.mouse);
    if (record.type == kInputKeyboard) return inject_key(record.keyboard);
    return false;
  }

  bool inject_mouse(const MouseRecord& mouse) {
    if ((mouse.flags & ~kKnownMouseFlags) != 0) return false;
    Display* d = display();
    if (mouse.flags & kMove) {
      if (mouse.flags & kAbsolute) {
        const auto span_x = static_cast<double>(monitor_.width > 0 ? monitor_.width - 1 : 0);
        const auto span_y = static_cast<double>(monitor_.height > 0 ? monitor_.height - 1 : 0);
        const int x = monitor_.x + static_cast<int>(std::lround(mouse.dx * span_x / 65535.0));
        const int y = monitor_.y + static_cast<int>(std::lround(mouse.dy * span_y / 65535.0));
        XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
      } else {
        XTestFakeRelativeMotionEvent(d, mouse.dx, mouse.dy, CurrentTime);
      }
    }
    const auto button = [&](std::uint32_t down, std::uint32_t up, unsigned number) {
      if (mouse.flags & down) XTestFakeButtonEvent(d, number, True, CurrentTime);
      if (mouse.flags & up) XTestFakeButtonEvent(d, number, False, CurrentTime);
    };
    button(kLeftDown, kLeftUp, 1);
    button(kMiddleDown, kMiddleUp, 2);
    button(kRightDown, kRightUp, 3);
    if (mouse.flags & kWheel) {
      wheel(vertical_, static_cast<std::int32_t>(mouse.mouse_data), 4, 5);
    }
    if (mouse.flags & kHWheel) {
      wheel(horizontal_, static_cast<std::int32_t>(mouse.mouse_data), 7, 6);
    }
    return true;
  }

  // Whole clicks of 120 units go out as button presses; the remainder waits for more.
  void wheel(std::int64_t& accumulator, std::int32_t amount, unsigned positive, unsigned negative) {
    accumulator += amount;
    while (accumulator >= kWheelClick) {
      click(positive);
      accumulator -= kWheelClick;
    }
    while (accumulator <= -kWheelClick) {
      click(negative);
      accumulator += kWheelClick;
    }
  }

  void click(unsigned number) {
    XTestFakeButtonEvent(display(), number, True, CurrentTime);
    XTestFakeButtonEvent(display(), number, False, CurrentTime);
  }

  bool inject_key(const KeyboardRecord& key) {
    if (key.virtual_key != 0) return false;
    const bool up = (key.flags & kKeyUp) != 0;
    if (!(key.flags & kScanCode)) return false;
    const std::optional<unsigned> code = scan_keycode(key.scan, (key.flags & kExtended) != 0);
    if (!code) return false;
    XTestFakeKeyEvent(display(), *code, up ? False : True, CurrentTime);
    return true;
  }

  // The symbols of the characters pressed in `records`, in order, so that the text keyboard can
  // map spares for several of them at once.
  void plan_text(std::span<const InputRecord> records) {
    text_presses_.clear();
    std::uint16_t high = high_surrogate_;
    for (const InputRecord& record : records) {
      if (!is_text(record)) continue;
      const TextStep step =
          text_step(record.keyboard.scan, (record.keyboard.flags & kKeyUp) != 0, high);
      if (step.kind == TextStep::Kind::Press) text_presses_.push_back(step.keysym);
    }
  }

  // `presses` counts the character presses of this call so far.
  bool type_unit(const KeyboardRecord& key, std::size_t& presses) {
    const TextStep step = text_step(key.scan, (key.flags & kKeyUp) != 0, high_surrogate_);
    switch (step.kind) {
      case TextStep::Kind::Nothing:
        return true;
      case TextStep::Kind::Invalid:
        return false;
      case TextStep::Kind::Release:
        text_->release();
        return true;
      case TextStep::Kind::Press:
        break;
    }
    ++presses;
    const std::span<const KeySym> later(text_presses_);
    return text_->press(step.keysym, later.subspan(std::min(presses, later.size())));
  }

  const Clock& clock_;
  std::mutex mutex_;
  // Wakes the spare keeper when the time the spares are due back may have changed, or at the end.
  std::condition_variable wake_;
  bool stopping_ = false;
  ThreadStarter& threads_;
  std::unique_ptr<JoinHandle> keeper_;
  bool keeper_failed_ = false;
  std::unique_ptr<X11Connection> connection_;
  std::optional<TextKeyboard> text_;
  x11::MonitorGeometry monitor_;
  std::array<unsigned, 0x59> plain_codes_{};
  std::array<unsigned, kExtendedKeys.size()> extended_codes_{};
  std::vector<KeySym> text_presses_;
  std::int64_t vertical_ = 0;
  std::int64_t horizontal_ = 0;
  std::uint16_t high_surrogate_ = 0;
};

}  // namespace

std::shared_ptr<InputInjector> new_system_input_injector() {
  return std::make_shared<XTestInputInjector>(system_clock(), system_threads());
}

}  // namespace vantorine::platform
