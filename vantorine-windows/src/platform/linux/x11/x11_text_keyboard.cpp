// The X headers come first: the header below hides Xlib's Status macro, which they need.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <thread>

#include "platform/linux/x11/x11_text_keyboard.h"

namespace vantorine::platform::x11 {
namespace {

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

constexpr unsigned kMapParts =
    XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask | XkbExplicitComponentsMask;

bool complete(XkbDescPtr keymap) {
  return keymap != nullptr && keymap->map != nullptr && keymap->map->modmap != nullptr &&
         keymap->server != nullptr && keymap->server->c_explicit != nullptr;
}

}  // namespace

void TextKeyboard::FreeKeyboard::operator()(_XkbDesc* keymap) const {
  XkbFreeKeyboard(keymap, 0, True);
}

bool TextKeyboard::press(KeySym keysym, std::span<const KeySym> later) {
  if (!running() && !begin()) return false;
  if (down_ != 0) release();
  int slot = -1;
  const Placement* where = placement_of(keysym, &slot);
  if (where == nullptr) {
    if (!borrow_spares(keysym, later)) return false;
    where = placement_of(keysym, &slot);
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
  down_slot_ = slot;
  // The injector syncs after every event, so the server has it within a round trip of this time;
  // the reuse interval is a thousand times that.
  if (slot >= 0) slots_.typed(static_cast<std::size_t>(slot), clock_.now());
  return true;
}

void TextKeyboard::release() {
  if (down_ == 0) return;
  XTestFakeKeyEvent(display_, down_, False, CurrentTime);
  if (down_slot_ >= 0) slots_.typed(static_cast<std::size_t>(down_slot_), clock_.now());
  down_ = 0;
  down_slot_ = -1;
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
  // The keymap notices this connection collected during the run are of no use to it.
  XSync(display_, True);
  keymap_.reset();
  placements_.clear();
  released_modifiers_.clear();
  shift_key_ = level3_key_ = 0;
  level3_mask_ = 0;
  shift_held_ = level3_held_ = false;
  group_changed_ = caps_locked_ = false;
}

void TextKeyboard::give_back() {
  const std::vector<std::uint8_t> keys = slots_.borrowed_keys();
  if (!keys.empty()) {
    wait_until(slots_.give_back_safe());
    KeymapPtr current;
    XkbDescPtr keymap = keymap_.get();
    if (keymap == nullptr) {
      current.reset(XkbGetMap(display_, kMapParts, XkbUseCoreKbd));
      keymap = current.get();
    }
    if (complete(keymap)) {
      std::vector<std::uint8_t> ours;
      for (const std::uint8_t key : keys) {
        if (carries_what_was_written(keymap, key)) ours.push_back(key);
      }
      write_keys(keymap, ours, true);
      XSync(display_, False);
    }
  }
  slots_.clear();
  explicit_before_.clear();
}

bool TextKeyboard::begin() {
  keymap_.reset(XkbGetMap(display_, kMapParts, XkbUseCoreKbd));
  if (!complete(keymap_.get())) {
    keymap_.reset();
    return false;
  }
  find_level_keys();
  const SpareLayout layout = choose_spare_layout();
  // Spares borrowed by an earlier run stay as they are unless the keyboard changed under them
  // (a new layout, another level key): then what is still ours goes back and the spares start
  // afresh.
  const std::vector<std::uint8_t> borrowed = slots_.borrowed_keys();
  const bool changed = !(layout == spare_layout_) ||
                       std::any_of(borrowed.begin(), borrowed.end(), [&](std::uint8_t key) {
                         return !carries_what_was_written(keymap_.get(), key);
                       });
  if (!borrowed.empty() && changed) give_back();
  spare_layout_ = layout;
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
  shift_key_ = level3_key_ = 0;
  level3_mask_ = 0;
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

// The key type that gives each held-modifier combination the keyboard can make (none, Shift,
// the AltGr level, both) a level of its own. Its modifier mask is exactly those modifiers, so
// that nothing else in force (Num Lock) changes the level a client reads; of those, the one with
// the fewest levels (a type with more has entries for modifiers the keyboard does not bind).
TextKeyboard::SpareLayout TextKeyboard::choose_spare_layout() const {
  std::vector<std::vector<unsigned>> choices;
  if (shift_key_ != 0 && level3_key_ != 0) {
    choices.push_back({0, ShiftMask, level3_mask_, ShiftMask | level3_mask_});
  }
  if (shift_key_ != 0) choices.push_back({0, ShiftMask});
  choices.push_back({0});
  for (const std::vector<unsigned>& modifiers : choices) {
    unsigned mask = 0;
    for (const unsigned m : modifiers) mask |= m;
    SpareLayout best;
    for (int index = 0; index < keymap_->map->num_types; ++index) {
      const XkbKeyTypeRec& type = keymap_->map->types[index];
      if (type.mods.mask != mask || (best.type >= 0 && type.num_levels >= best.width)) continue;
      SpareLayout layout{index, modifiers, {}, type.num_levels};
      for (const unsigned m : modifiers) {
        // The first active entry that matches decides, as in the server and in Xlib.
        int level = 0;
        for (int e = 0; e < type.map_count; ++e) {
          if (type.map[e].active && type.map[e].mods.mask == m) {
            level = type.map[e].level;
            break;
          }
        }
        layout.type_levels.push_back(level);
      }
      std::vector<int> levels = layout.type_levels;
      std::sort(levels.begin(), levels.end());
      if (std::adjacent_find(levels.begin(), levels.end()) == levels.end()) best = layout;
    }
    if (best.type >= 0) return best;
  }
  return {};
}

void TextKeyboard::find_spares(const KeyBits& down) {
  std::array<bool, 256> borrowed{};
  for (const std::uint8_t key : slots_.borrowed_keys()) borrowed[key] = true;
  std::vector<std::uint8_t> keys;
  // Key code 8 is evdev's reserved key 0, which toolkits that map key codes to physical keys
  // drop; it is never borrowed.
  const unsigned first = std::max<unsigned>(keymap_->min_key_code, 9);
  for (unsigned key = first; key <= keymap_->max_key_code; ++key) {
    if (!borrowed[key] &&
        (has_symbols(keymap_.get(), key) || keymap_->map->modmap[key] != 0 || is_down(down, key))) {
      continue;
    }
    keys.push_back(static_cast<std::uint8_t>(key));
  }
  if (spare_layout_.type < 0) keys.clear();
  slots_.set_keys(keys, XkbNumKbdGroups, static_cast<unsigned>(spare_layout_.modifiers.size()));
}

void TextKeyboard::learn_placements(int current_group, unsigned other_modifiers) {
  placements_.clear();
  std::array<bool, 256> borrowed{};
  for (const std::uint8_t key : slots_.borrowed_keys()) borrowed[key] = true;
  int groups = 1;
  for (unsigned key = keymap_->min_key_code; key <= keymap_->max_key_code; ++key) {
    if (borrowed[key]) continue;
    groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(keymap_.get(), key)));
  }
  std::vector<unsigned> level_modifiers{0};
  if (shift_key_ != 0) level_modifiers.push_back(ShiftMask);
  if (level3_key_ != 0) level_modifiers.push_back(level3_mask_);
  if (shift_key_ != 0 && level3_key_ != 0) level_modifiers.push_back(ShiftMask | level3_mask_);
  // The first place found wins: the current group before the others, fewer modifiers before
  // more, lower key codes before higher ones. The borrowed spares are not the layout's: what
  // they carry is found through the slots, which know when it was last typed.
  for (int step = 0; step < groups; ++step) {
    const int group = (current_group + step) % groups;
    for (const unsigned modifiers : level_modifiers) {
      const unsigned state = XkbBuildCoreState(other_modifiers | modifiers, group);
      for (unsigned key = keymap_->min_key_code; key <= keymap_->max_key_code; ++key) {
        if (borrowed[key]) continue;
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

const TextKeyboard::Placement* TextKeyboard::placement_of(KeySym keysym, int* slot) {
  *slot = -1;
  if (const auto found = placements_.find(keysym); found != placements_.end()) {
    return &found->second;
  }
  const std::optional<std::size_t> found = slots_.find(static_cast<std::uint32_t>(keysym));
  if (!found) return nullptr;
  const SpareKeySlots::Slot& spare = slots_.slots()[*found];
  *slot = static_cast<int>(*found);
  // The slot's own group, always locked: typed in another group, the key would read as its
  // first group only while it has one, and a client reading late might find it has more.
  spare_placement_ = {spare.keycode, static_cast<int>(spare.group),
                      spare_layout_.modifiers[spare.level]};
  return &spare_placement_;
}

// Maps `keysym`, and as many of the spare-bound symbols typed after it as slots can be taken at
// once, in one rewrite: clients then reload their keyboard map once for many characters.
bool TextKeyboard::borrow_spares(KeySym keysym, std::span<const KeySym> later) {
  later_spares_.clear();
  for (const KeySym next : later) {
    if (next != NoSymbol && placements_.count(next) == 0) {
      later_spares_.push_back(static_cast<std::uint32_t>(next));
    }
  }
  const SpareKeySlots::Plan plan =
      slots_.plan(static_cast<std::uint32_t>(keysym), later_spares_, clock_.now());
  if (plan.writes.empty()) return false;
  wait_until(plan.not_before);
  slots_.apply(plan, clock_.now());
  std::vector<std::uint8_t> keys;
  for (const SpareKeySlots::Write& write : plan.writes) {
    keys.push_back(slots_.slots()[write.slot].keycode);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  write_keys(keymap_.get(), keys, false);
  return true;
}

bool TextKeyboard::carries_what_was_written(XkbDescPtr keymap, KeyCode key) const {
  const unsigned groups = slots_.groups_in_use(key);
  if (spare_layout_.type < 0 || key < keymap->min_key_code || key > keymap->max_key_code ||
      XkbKeyNumGroups(keymap, key) != static_cast<int>(groups)) {
    return false;
  }
  for (unsigned group = 0; group < groups; ++group) {
    if (keymap->map->key_sym_map[key].kt_index[group] != spare_layout_.type) return false;
    for (unsigned level = 0; level < spare_layout_.type_levels.size(); ++level) {
      const KeySym written = slots_.symbol_at(key, group, level);
      if (XkbKeySymEntry(keymap, key, spare_layout_.type_levels[level], group) != written) {
        return false;
      }
    }
  }
  return true;
}

// Writes `keys` through `keymap` (the slots' symbols, or no symbol when `empty`) in one request,
// from the lowest key to the highest; the keys between them go along as `keymap` has them. One
// request makes one map notice: Xlib, given several in quick succession, can miss one and keep
// an old map for those keys. The key type is set explicitly: given the symbols alone, the server
// would infer a type from their letter case (a lone "Ä" becomes the pair "ä", "Ä").
void TextKeyboard::write_keys(XkbDescPtr keymap, const std::vector<std::uint8_t>& keys,
                              bool empty) {
  int types[XkbNumKbdGroups];
  std::fill(std::begin(types), std::end(types), std::max(spare_layout_.type, 0));
  for (const std::uint8_t key : keys) {
    // Emptied first: resized with groups of its own, Xlib would also resize the key's actions,
    // which this description does not hold.
    XkbMapChangesRec ignored{};
    XkbChangeTypesOfKey(keymap, key, 0, XkbAllGroupsMask, types, &ignored);
    if (empty) {
      const auto before = explicit_before_.find(key);
      keymap->server->c_explicit[key] = before != explicit_before_.end() ? before->second : 0;
      continue;
    }
    explicit_before_.try_emplace(key, keymap->server->c_explicit[key]);
    const unsigned groups = slots_.groups_in_use(key);
    XkbChangeTypesOfKey(keymap, key, static_cast<int>(groups), XkbAllGroupsMask, types, &ignored);
    const int width = XkbKeyGroupsWidth(keymap, key);
    KeySym* symbols = XkbResizeKeySyms(keymap, key, static_cast<int>(groups) * width);
    if (symbols == nullptr) continue;
    std::fill(symbols, symbols + static_cast<int>(groups) * width, NoSymbol);
    for (unsigned group = 0; group < groups; ++group) {
      for (unsigned level = 0; level < spare_layout_.type_levels.size(); ++level) {
        symbols[group * static_cast<unsigned>(width) +
                static_cast<unsigned>(spare_layout_.type_levels[level])] =
            slots_.symbol_at(key, group, level);
      }
    }
    keymap->server->c_explicit[key] |= XkbExplicitKeyTypesMask;
  }
  if (keys.empty()) return;
  XkbMapChangesRec changes{};
  changes.changed = XkbKeySymsMask | XkbExplicitComponentsMask;
  changes.first_key_sym = changes.first_key_explicit = keys.front();
  changes.num_key_syms = changes.num_key_explicit =
      static_cast<unsigned char>(keys.back() - keys.front() + 1);
  XkbChangeMap(display_, keymap, &changes);
}

// Returns once `until` has passed on the clock and the server has handled every event sent
// before.
void TextKeyboard::wait_until(MonoTime until) {
  if (clock_.now() >= until) return;
  XSync(display_, False);
  for (MonoTime now = clock_.now(); now < until; now = clock_.now()) {
    std::this_thread::sleep_for(until - now);
  }
}

void TextKeyboard::hold(KeyCode key, bool wanted, bool& held) {
  if (key == 0 || wanted == held) return;
  XTestFakeKeyEvent(display_, key, wanted ? True : False, CurrentTime);
  held = wanted;
}

}  // namespace vantorine::platform::x11
