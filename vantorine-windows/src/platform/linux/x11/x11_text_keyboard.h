#pragma once

#include <X11/Xlib.h>
// Xlib names its status type with a macro that would hide the host's Status.
#undef Status

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/linux/x11/spare_key_slots.h"

// XKB's keyboard description (XkbDescRec), left incomplete here so that XKBlib, which needs
// Xlib's Status macro, stays inside the implementation.
struct _XkbDesc;

namespace vantorine::platform::x11 {

// Types characters through XTest so that any X client reads exactly them, in order, however late
// it reads them. An X client turns a key event into text itself, with the keyboard map and the
// modifier state it knows at the moment it reads the event, so:
// - a character that is on a key of the current keyboard map is typed with that key and the
//   modifiers that select its level (Shift, the AltGr level), in its group;
// - any other character goes through a slot of a spare key code (a key code with no symbol):
//   one level of one group of it. `SpareKeySlots` decides which slot takes which character and
//   when a slot may change (never sooner than a second after its last use); the spares stay
//   borrowed after the run and are given back by `give_back` once they have been quiet for a
//   while, or when the owner ends;
// - modifiers held down when the run begins (a Shift or Control held through a "key" request)
//   are released for the run and pressed again at its end, and a locked Caps Lock is unlocked
//   for the run and locked again at its end: held or locked, they would change the text or turn
//   it into shortcuts. The group locked when the run began is locked again at its end.
// A run begins with the first `press` and ends with `finish`.
//
// NOT THREAD-SAFE: the injector calls it under its own lock, on the injector's connection.
class TextKeyboard {
 public:
  // Runs on `display`, which outlives it, and reads time from `clock`. Dropping it changes
  // nothing on the server (the connection is gone, or the owner calls `finish` and
  // `give_back` first).
  TextKeyboard(Display* display, const Clock& clock) : display_(display), clock_(clock) {}
  TextKeyboard(const TextKeyboard&) = delete;
  TextKeyboard& operator=(const TextKeyboard&) = delete;

  // Presses the key for `keysym` (the key pressed before it is released first). `later` holds
  // the symbols to be typed after it, as far as the caller knows them, so that spares can be
  // mapped for several characters at once. This may wait for a spare to be free. False when the
  // character cannot be typed: the server has no keyboard description, or no spare key code.
  bool press(KeySym keysym, std::span<const KeySym> later);
  // Releases the key of the last press.
  void release();
  // Ends the run: held modifiers, the group and Caps Lock are put back. The spares keep their
  // symbols. Nothing to do when no run is going on.
  void finish();
  bool running() const { return keymap_ != nullptr; }

  // When the spares are due back (none when none is borrowed).
  std::optional<MonoTime> give_back_due() const { return slots_.give_back_due(); }
  // Puts every spare that still carries what this keyboard wrote back to no symbol, waiting out
  // the spares' reuse interval first when it has not passed. Spares that someone else has
  // changed since (a new layout) are left as they are.
  void give_back();

 private:
  // Where a character is: its key, the group to lock and the modifiers to hold.
  struct Placement {
    KeyCode keycode = 0;
    int group = -1;
    unsigned modifiers = 0;
  };
  // How the spares' slots are written: one key type for every group of a spare, and for each
  // level the modifiers that select it and where the type puts it.
  struct SpareLayout {
    int type = -1;
    std::vector<unsigned> modifiers;
    std::vector<int> type_levels;
    int width = 0;
    bool operator==(const SpareLayout&) const = default;
  };
  struct FreeKeyboard {
    void operator()(_XkbDesc* keymap) const;
  };
  using KeymapPtr = std::unique_ptr<_XkbDesc, FreeKeyboard>;

  bool begin();
  void release_held_modifiers(const std::array<char, 32>& down);
  void find_level_keys();
  SpareLayout choose_spare_layout() const;
  void find_spares(const std::array<char, 32>& down);
  void learn_placements(int current_group, unsigned other_modifiers);
  const Placement* placement_of(KeySym keysym, int* slot);
  bool borrow_spares(KeySym keysym, std::span<const KeySym> later);
  bool carries_what_was_written(_XkbDesc* keymap, KeyCode key) const;
  void write_keys(_XkbDesc* keymap, const std::vector<std::uint8_t>& keys, bool empty);
  void wait_until(MonoTime until);
  void hold(KeyCode key, bool wanted, bool& held);

  Display* display_;
  const Clock& clock_;
  // The server's keyboard description, read when a run begins; the spares are written through it.
  KeymapPtr keymap_;
  std::unordered_map<KeySym, Placement> placements_;
  // The spares: kept from run to run while they are borrowed.
  SpareKeySlots slots_;
  SpareLayout spare_layout_;
  // What each borrowed key's explicit components were before it was borrowed.
  std::unordered_map<KeyCode, unsigned char> explicit_before_;
  std::vector<KeyCode> released_modifiers_;
  KeyCode shift_key_ = 0;
  KeyCode level3_key_ = 0;
  unsigned level3_mask_ = 0;
  bool shift_held_ = false;
  bool level3_held_ = false;
  int locked_group_ = 0;
  int group_ = 0;
  bool group_changed_ = false;
  bool caps_locked_ = false;
  KeyCode down_ = 0;
  int down_slot_ = -1;
  Placement spare_placement_;
  // Scratch space of the spare handling, kept between calls.
  std::vector<std::uint32_t> later_spares_;
};

}  // namespace vantorine::platform::x11
