#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"

namespace vantorine::platform::x11 {

// Where characters that no key of the keyboard carries are put for typing: the slots of the spare
// key codes (every level of every group of a key code with no symbol of its own), which symbol
// each slot carries and when it was last typed. It decides which slots take which characters and
// not before when; the caller writes them to the server and types them.
//
// The rules come from how X clients read keys. A client turns a key event into text with the
// keyboard map it fetched after the last map change it has read, and the server says nothing about
// when a client has read an event. So a slot that has been typed keeps its symbol until a busy
// client (a long redraw, a pause for a disk write) has surely read those events: at least
// `kReuseInterval` after its last use. To need that wait seldom, a rewrite puts as many of the
// characters ahead on slots as there are free slots, slots that carry characters still ahead are
// the last to be taken, and slots are not emptied when a text ends: the map is given back only
// once nothing has been typed on it for `kGiveBackAfter`, so that a late reader still finds every
// character there.
//
// Symbols are key symbols; 0 (NoSymbol) is none. Times come from the caller's clock.
// NOT THREAD-SAFE: its owner calls it under its own lock.
class SpareKeySlots {
 public:
  static constexpr std::chrono::milliseconds kReuseInterval{1000};
  static constexpr std::chrono::seconds kGiveBackAfter{5};
  // When a rewrite must wait for a slot anyway, it also waits this much longer for slots typed
  // just after that one, so that a burst of characters is followed by one rewrite, not many.
  static constexpr std::chrono::milliseconds kBatchSpread{200};
  // Rewrites follow each other no sooner than this: Xlib, sent a second map notice while it is
  // still fetching the map for the first, now and then keeps the older map for some keys (seen
  // with rewrites a few milliseconds apart, in about one text of eight).
  static constexpr std::chrono::milliseconds kRewriteSpacing{50};

  struct Slot {
    std::uint8_t keycode = 0;
    unsigned group = 0;
    unsigned level = 0;  // the caller's level choice (0: no modifier, 1: Shift, ...)
    std::uint32_t symbol = 0;
    bool typed = false;
    MonoTime last_typed{};
  };
  struct Write {
    std::size_t slot = 0;
    std::uint32_t symbol = 0;
  };
  // What a rewrite puts where. `writes` is empty when there are no slots at all.
  struct Plan {
    MonoTime not_before{};
    std::vector<Write> writes;
  };

  // The spare key codes and how many groups and levels each offers. Keys that stay keep their
  // slots; the slots of a key that goes are forgotten (the caller has given it back or lost it).
  // Empty slots are taken group by group, level by level, so that a short text raises neither
  // the number of groups nor of modifiers it needs.
  void set_keys(std::span<const std::uint8_t> keycodes, unsigned groups, unsigned levels);
  std::span<const Slot> slots() const { return slots_; }
  unsigned groups() const { return groups_; }
  unsigned levels() const { return levels_; }

  // The slot that carries `symbol`.
  std::optional<std::size_t> find(std::uint32_t symbol) const;
  // A key event (press or release) was typed with `slot` at `now`.
  void typed(std::size_t slot, MonoTime now);

  // Places `symbol`, which no slot carries, and as many of the symbols typed after it (`later`:
  // only those the keyboard does not carry) as slots can be taken at the same time. No slot is
  // written sooner than `kReuseInterval` after its last use, and no rewrite sooner than
  // `kRewriteSpacing` after the one before.
  Plan plan(std::uint32_t symbol, std::span<const std::uint32_t> later, MonoTime now) const;
  // Records the plan as written at `now`.
  void apply(const Plan& plan, MonoTime now);

  // How many groups `keycode` needs for what it carries (0 when it carries nothing). It never
  // shrinks while the key is borrowed: a client reading an earlier event would wrap its group.
  unsigned groups_in_use(std::uint8_t keycode) const;
  // The symbol of `keycode` in `group` at `level`, 0 when none.
  std::uint32_t symbol_at(std::uint8_t keycode, unsigned group, unsigned level) const;
  // Key codes that carry at least one symbol, in increasing order.
  std::vector<std::uint8_t> borrowed_keys() const;

  // When the map is due back: `kGiveBackAfter` after the last use or rewrite; none when nothing
  // is borrowed.
  std::optional<MonoTime> give_back_due() const;
  // The earliest time the whole map may be given back (every slot's reuse interval over).
  MonoTime give_back_safe() const;
  // Every slot is empty again (the caller has given the map back or lost it).
  void clear();

 private:
  std::vector<Slot> slots_;
  std::unordered_map<std::uint32_t, std::size_t> by_symbol_;
  unsigned groups_ = 0;
  unsigned levels_ = 0;
  MonoTime last_activity_{};
  std::optional<MonoTime> last_rewrite_;
};

}  // namespace vantorine::platform::x11
