#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vantorine::platform {

inline constexpr std::uint32_t kInputMouse = 0;
inline constexpr std::uint32_t kInputKeyboard = 1;

struct MouseRecord {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::uint32_t mouse_data = 0;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  std::uintptr_t extra_info = 0;
};

struct KeyboardRecord {
  std::uint16_t virtual_key = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  std::uintptr_t extra_info = 0;
};

// One input record as the system's input call takes it: `type` says which member counts.
struct InputRecord {
  std::uint32_t type = kInputMouse;
  MouseRecord mouse;
  KeyboardRecord keyboard;
};

// The system's input queue. `send` injects the records in order and answers how many it took;
// fewer than given means the rest was refused (records after a refused one are not injected).
//
// Text (keyboard records with the Unicode flag) reaches the focused program as exactly its
// characters, in order: modifiers held down at the time (a Shift or Control of an earlier key
// press) do not change it, and a character that no key of the keyboard carries still arrives.
// To do so a queue may change the keyboard while the text is typed (lift held modifiers,
// borrow key codes); the records of one text request are followed by `end_text`, which puts
// the keyboard's state back (held modifiers, locks, layout group). A record that is not text
// also ends the text first. Borrowed key codes may stay borrowed for a quiet while after the
// text, so that a program that reads its keys late still reads the text.
class InputInjector {
 public:
  virtual ~InputInjector() = default;
  virtual std::uint32_t send(std::span<const InputRecord> records) = 0;
  // The records of one text request have all been sent, or the sending stopped early. A queue
  // that types text without changing the keyboard has nothing to do here.
  virtual void end_text() {}
};

// XTest on the display of $DISPLAY, on a connection of its own, opened on first use.
std::shared_ptr<InputInjector> new_system_input_injector();

}  // namespace vantorine::platform
