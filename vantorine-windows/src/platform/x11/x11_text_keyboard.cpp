// The X headers come first: the header below hides Xlib's Status macro, which they need.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <thread>

#include "platform/x11/x11_text_keyboard.h"

namespace vantorine::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

using KeyBits = std::array<char, 32>;

// Keys released for a text run while they are held: each would change the level of what is
// typed, or make it a shortcut. The lock keys are left alone (lifting a held Caps Lock would
// toggle it).
bool is_held_modifier(KeySym keysym) {
  switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R:
    case XK_Control_L:
    case XK_Control_R:
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R:
    case XK_ISO_Level3_Shift:
    case XK_ISO_Level5_Shift:
    case XK_Mode_switch:
      return true;
    default:
      return false;
  }
}

KeyBits keys_down(Display* display) {
  KeyBits keys{};
  XQueryKeymap(display, keys.data());
  return keys;
}

bool is_down(const KeyBits& keys, unsigned keycode) {
  return ((static_cast<unsigned char>(keys[keycode / 8]) >> (keycode % 8)) & 1u) != 0;
}

KeySym first_symbol(XkbDescPtr keymap, unsigned keycode) {
  if (XkbKeyNumSyms(keymap, keycode) == 0) return NoSymbol;
  return XkbKeySymEntry(keymap, keycode, 0, 0);
}

bool has_symbols(XkbDescPtr keymap, unsigned keycode) {
  const int count = XkbKeyNumSyms(keymap, keycode);
  const KeySym* symbols = XkbKeySymsPtr(keymap, keycode);
  return std::any_of(symbols, symbols + count, [](KeySym symbol) { return symbol != NoSymbol; });
}

bool contains(std::span<const KeySym> keysyms, KeySym keysym) {
  return std::find(keysyms.begin(), keysyms.end(), keysym) != keysyms.end();
}

}  // namespace

void TextKeyboard::FreeKeyboard::operator()(_XkbDesc* keymap) const {
  XkbFreeKeyboard(keymap, 0, True);
}

bool TextKeyboard::press(KeySym keysym, std::span<const KeySym> later) {
  if (!running() && !begin()) return false;
  if (down_ != 0) release();
  int spare = -1;
  const Placement* where = placement_of(keysym, &spare);
  if (where == nullptr) {
    if (!borrow_spares(keysym, later)) return false;
    where = placement_of(keysym, &spare);
    if (where == nullptr) return false;
  }
  if (where->group >= 0 && where->group != group_) {
    XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(where->group));
    group_ = where->group;
    group_changed_ = true;
  }
  hold(shift_key_, (where->modifiers & ShiftMask) != 0, shift_held_);
  hold(level3_key_, level3_mask_ != 0 && (where->modifiers & level3_mask_) != 0, level3_held_);
  XTestFakeKeyEvent(display_, where->keycode, True, CurrentTime);
  down_ = where->keycode;
  down_spare_ = spare;
  if (spare >= 0) spares_[static_cast<std::size_t>(spare)].last_typed = Clock::now();
  return true;
}

void TextKeyboard::release() {
  if (down_ == 0) return;
  XTestFakeKeyEvent(display_, down_, False, CurrentTime);
  if (down_spare_ >= 0) spares_[static_cast<std::size_t>(down_spare_)].last_typed = Clock::now();
  down_ = 0;
  down_spare_ = -1;
}

void TextKeyboard::finish() {
  if (!running()) return;
  release();
  hold(shift_key_, false, shift_held_);
  hold(level3_key_, false, level3_held_);
  if (group_changed_) {
    XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(locked_group_));
  }
  if (caps_locked_) XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
  for (const KeyCode key : released_modifiers_) {
    XTestFakeKeyEvent(display_, key, True, CurrentTime);
  }
  put_spares_back();
  // The keymap notices this connection collected during the run are of no use to it.
  XSync(display_, True);
  keymap_.reset();
  placements_.clear();
  spares_.clear();
  borrowed_.clear();
  released_modifiers_.clear();
  shift_key_ = level3_key_ = 0;
  level3_mask_ = 0;
  shift_held_ = level3_held_ = false;
  group_changed_ = caps_locked_ = false;
}

bool TextKeyboard::begin() {
  keymap_.reset(
      XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
  if (!keymap_ || keymap_->map == nullptr || keymap_->map->modmap == nullptr) {
    keymap_.reset();
    return false;
  }
  const KeyBits down = keys_down(display_);
  release_held_modifiers(down);
  XkbStateRec state{};
  XkbGetState(display_, XkbUseCoreKbd, &state);
  locked_group_ = state.locked_group;
  group_ = state.group;
  caps_locked_ = (state.locked_mods & LockMask) != 0;
  // Caps Lock also makes clients upper-case what a spare types, which no level choice undoes.
  if (caps_locked_) XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
  // A latched modifier (sticky keys) would change the first character only.
  if (state.latched_mods != 0) XkbLatchModifiers(display_, XkbUseCoreKbd, state.latched_mods, 0);
  find_level_keys();
  find_spares(down);
  // Whatever else stays in force (Num Lock, a modifier held on a real keyboard) is part of every
  // lookup the clients make, so it is part of ours.
  learn_placements(state.group,
                   (state.base_mods | state.locked_mods) & ~static_cast<unsigned>(LockMask));
  return true;
}

void TextKeyboard::release_held_modifiers(const KeyBits& down) {
  released_modifiers_.clear();
  for (unsigned key = keymap_->min_key_code; key <= keymap_->max_key_code; ++key) {
    if (is_down(down, key) && is_held_modifier(first_symbol(keymap_.get(), key))) {
      XTestFakeKeyEvent(display_, key, False, CurrentTime);
      released_modifiers_.push_back(static_cast<KeyCode>(key));
    }
  }
  if (released_modifiers_.empty()) return;
  XSync(display_, False);
  // A key still down is held on another keyboard, a real one, which XTest cannot lift; pressing
  // it again at the end would leave it stuck down once its owner lets go.
  const KeyBits after = keys_down(display_);
  std::erase_if(released_modifiers_, [&](KeyCode key) { return is_down(after, key); });
}

void TextKeyboard::find_level_keys() {
  for (unsigned key = keymap_->min_key_code; key <= keymap_->max_key_code; ++key) {
    const KeySym symbol = first_symbol(keymap_.get(), key);
    const unsigned modifiers = keymap_->map->modmap[key];
    if (shift_key_ == 0 && (symbol == XK_Shift_L || symbol == XK_Shift_R) &&
        (modifiers & ShiftMask) != 0) {
      shift_key_ = static_cast<KeyCode>(key);
    }
    if (level3_key_ == 0 && symbol == XK_ISO_Level3_Shift && modifiers != 0 &&
        (modifiers & (ShiftMask | LockMask | ControlMask)) == 0) {
      level3_key_ = static_cast<KeyCode>(key);
      level3_mask_ = modifiers;
    }
  }
}

void TextKeyboard::find_spares(const KeyBits& down) {
  spares_.clear();
  borrowed_.clear();
  // Key code 8 is evdev's reserved key 0, which toolkits that map key codes to physical keys
  // drop; it is never borrowed.
  const unsigned first = std::max<unsigned>(keymap_->min_key_code, 9);
  for (unsigned key = first; key <= keymap_->max_key_code; ++key) {
    if (has_symbols(keymap_.get(), key) || keymap_->map->modmap[key] != 0 || is_down(down, key)) {
      continue;
    }
    spares_.push_back({static_cast<KeyCode>(key)});
  }
}

void TextKeyboard::learn_placements(int current_group, unsigned other_modifiers) {
  placements_.clear();
  int groups = 1;
  for (unsigned key = keymap_->min_key_code; key <= keymap_->max_key_code; ++key) {
    groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(keymap_.get(), key)));
  }
  std::vector<unsigned> level_modifiers{0};
  if (shift_key_ != 0) level_modifiers.push_back(ShiftMask);
  if (level3_key_ != 0) level_modifiers.push_back(level3_mask_);
  if (shift_key_ != 0 && level3_key_ != 0) level_modifiers.push_back(ShiftMask | level3_mask_);
  // The first place found wins: the current group before the others, fewer modifiers before
  // more, lower key codes before higher ones.
  for (int step = 0; step < groups; ++step) {
    const int group = (current_group + step) % groups;
    for (const unsigned modifiers : level_modifiers) {
      const unsigned state = XkbBuildCoreState(other_modifiers | modifiers, group);
      for (unsigned key = keymap_->min_key_code; key <= keymap_->max_key_code; ++key) {
        KeySym symbol = NoSymbol;
        unsigned consumed = 0;
        if (!XkbTranslateKeyCode(keymap_.get(), static_cast<KeyCode>(key), state, &consumed,
                                 &symbol) ||
            symbol == NoSymbol) {
          continue;
        }
        placements_.try_emplace(symbol, Placement{static_cast<KeyCode>(key), group, modifiers});
      }
    }
  }
}

const TextKeyboard::Placement* TextKeyboard::placement_of(KeySym keysym, int* spare) {
  *spare = -1;
  if (const auto found = placements_.find(keysym); found != placements_.end()) {
    return &found->second;
  }
  const auto borrowed = borrowed_.find(keysym);
  if (borrowed == borrowed_.end()) return nullptr;
  const SpareSlot& slot = spares_[borrowed->second];
  *spare = static_cast<int>(borrowed->second);
  spare_placement_ = {slot.keycode, -1, 0};
  return &spare_placement_;
}

// Maps `keysym`, and as many of the symbols typed after it as there are spares to spare, in one
// go: clients then reload their keyboard map once for several characters.
bool TextKeyboard::borrow_spares(KeySym keysym, std::span<const KeySym> later) {
  if (spares_.empty()) return false;
  // Spares whose symbol comes again soon keep it, unless every spare's does.
  candidates_.clear();
  for (std::size_t i = 0; i < spares_.size(); ++i) {
    if (spares_[i].keysym == NoSymbol || !contains(later, spares_[i].keysym)) {
      candidates_.push_back(i);
    }
  }
  if (candidates_.empty()) {
    for (std::size_t i = 0; i < spares_.size(); ++i) candidates_.push_back(i);
  }
  // The spares left alone longest go first.
  std::stable_sort(candidates_.begin(), candidates_.end(), [&](std::size_t a, std::size_t b) {
    return spares_[a].last_typed < spares_[b].last_typed;
  });
  wanted_.clear();
  wanted_.push_back(keysym);
  for (const KeySym next : later) {
    if (wanted_.size() >= candidates_.size()) break;
    if (next == NoSymbol || placements_.count(next) != 0 || borrowed_.count(next) != 0 ||
        contains(wanted_, next)) {
      continue;
    }
    wanted_.push_back(next);
  }
  candidates_.resize(wanted_.size());
  Clock::time_point last_typed{};
  for (const std::size_t i : candidates_) last_typed = std::max(last_typed, spares_[i].last_typed);
  wait_for_quiet(last_typed);
  for (std::size_t k = 0; k < candidates_.size(); ++k) {
    SpareSlot& slot = spares_[candidates_[k]];
    if (slot.keysym != NoSymbol) borrowed_.erase(slot.keysym);
    slot.keysym = wanted_[k];
    borrowed_[slot.keysym] = candidates_[k];
  }
  write_spares(candidates_);
  return true;
}

// Writes the symbols of `slots`, one request per run of consecutive key codes.
void TextKeyboard::write_spares(const std::vector<std::size_t>& slots) {
  std::vector<std::size_t> sorted = slots;
  std::sort(sorted.begin(), sorted.end(),
            [&](std::size_t a, std::size_t b) { return spares_[a].keycode < spares_[b].keycode; });
  std::vector<KeySym> symbols;
  for (std::size_t start = 0; start < sorted.size();) {
    std::size_t end = start + 1;
    while (end < sorted.size() &&
           spares_[sorted[end]].keycode == spares_[sorted[end - 1]].keycode + 1) {
      ++end;
    }
    symbols.clear();
    for (std::size_t i = start; i < end; ++i) {
      symbols.push_back(spares_[sorted[i]].keysym);
      symbols.push_back(spares_[sorted[i]].keysym);
    }
    XChangeKeyboardMapping(display_, spares_[sorted[start]].keycode, 2, symbols.data(),
                           static_cast<int>(end - start));
    start = end;
  }
  keys_last_written_ = sorted.size();
}

// Returns once the quiet time has passed since `last_typed` and the server has handled every
// event sent before. Clients reload the keyboard map with a round trip of their own for each key
// code changed, so the quiet time grows with the server's round trip when the machine is busy.
void TextKeyboard::wait_for_quiet(Clock::time_point last_typed) {
  if (last_typed == Clock::time_point{}) return;
  const Clock::time_point synced = Clock::now();
  XSync(display_, False);
  const Clock::duration round_trip = Clock::now() - synced;
  const Clock::time_point until =
      last_typed + kSpareQuietTime + round_trip * 4 * static_cast<int>(keys_last_written_);
  std::this_thread::sleep_until(until);
}

void TextKeyboard::hold(KeyCode key, bool wanted, bool& held) {
  if (key == 0 || wanted == held) return;
  XTestFakeKeyEvent(display_, key, wanted ? True : False, CurrentTime);
  held = wanted;
}

void TextKeyboard::put_spares_back() {
  Clock::time_point last_typed{};
  rewritten_.clear();
  for (std::size_t i = 0; i < spares_.size(); ++i) {
    if (spares_[i].keysym == NoSymbol) continue;
    last_typed = std::max(last_typed, spares_[i].last_typed);
    rewritten_.push_back(i);
  }
  if (rewritten_.empty()) return;
  wait_for_quiet(last_typed);
  for (SpareSlot& slot : spares_) slot.keysym = NoSymbol;
  write_spares(rewritten_);
}

}  // namespace vantorine::platform::x11
