/*
 * Keeps the slot list and by_symbol_, an index of every slot with a nonzero symbol, in step.
 * set_keys rebuilds both, plan only reads them to choose writes, and apply then records those
 * writes. typed, clear and the give-back queries read or reset the same slots.
 */
#include "platform/linux/x11/spare_key_slots.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace vantorine::platform::x11 {
namespace {

bool contains(std::span<const std::uint32_t> symbols, std::uint32_t symbol) {
  return std::find(symbols.begin(), symbols.end(), symbol) != symbols.end();
}

}  // namespace

void SpareKeySlots::set_keys(std::span<const std::uint8_t> keycodes, unsigned groups,
                             unsigned levels) {
  // Slots are matched by (keycode, group, level), so a key that stays keeps its symbols and typing
  // times, while slots of any other key are dropped.
  std::map<std::tuple<std::uint8_t, unsigned, unsigned>, Slot> kept;
  for (const Slot& slot : slots_) kept[{slot.keycode, slot.group, slot.level}] = slot;
  slots_.clear();
  // The order is group outermost, then level: with keys a and b and two levels it is a0, b0, a1,
  // b1. The stable sort in plan keeps that order for empty slots, so level 0 fills first.
  for (unsigned group = 0; group < groups; ++group) {
    for (unsigned level = 0; level < levels; ++level) {
      for (const std::uint8_t keycode : keycodes) {
        const auto found = kept.find({keycode, group, level});
        slots_.push_back(found != kept.end() ? found->second : Slot{keycode, group, level});
      }
    }
  }
  groups_ = groups;
  levels_ = levels;
  by_symbol_.clear();
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].symbol != 0) by_symbol_[slots_[i].symbol] = i;
  }
}

std::optional<std::size_t> SpareKeySlots::find(std::uint32_t symbol) const {
  const auto found = by_symbol_.find(symbol);
  if (found == by_symbol_.end()) return std::nullopt;
  return found->second;
}

void SpareKeySlots::typed(std::size_t slot, MonoTime now) {
  slots_[slot].typed = true;
  slots_[slot].last_typed = now;
  last_activity_ = std::max(last_activity_, now);
}

SpareKeySlots::Plan SpareKeySlots::plan(std::uint32_t symbol, std::span<const std::uint32_t> later,
                                        MonoTime now) const {
  Plan plan{now, {}};
  if (slots_.empty()) return plan;
  // The needed symbol comes first, then each later one that is nonzero, not yet on a slot and not
  // already wanted.
  std::vector<std::uint32_t> wanted{symbol};
  for (const std::uint32_t next : later) {
    if (next != 0 && by_symbol_.count(next) == 0 && !contains(wanted, next)) {
      wanted.push_back(next);
    }
  }
  // When a slot may next be written: never-typed slots (empty, or filled ahead of need and not
  // reached) at once.
  const auto free_at = [&](const Slot& slot) {
    return slot.typed ? std::max(now, slot.last_typed + kReuseInterval) : now;
  };
  const auto ahead = [&](const Slot& slot) {
    return slot.symbol != 0 && (slot.symbol == symbol || contains(later, slot.symbol));
  };
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!ahead(slots_[i])) candidates.push_back(i);
  }
  if (candidates.empty()) {
    // Every slot carries a character still to come: the one needed last gives way, for the
    // character needed now only.
    const auto next_use = [&](std::size_t i) {
      return std::find(later.begin(), later.end(), slots_[i].symbol) - later.begin();
    };
    std::size_t last = 0;
    for (std::size_t i = 1; i < slots_.size(); ++i) {
      // Keeps the slot whose symbol is needed furthest ahead; a symbol absent from later counts as
      // later.size(). On a tie the free times are swapped in the pairs, so the slot that is free
      // sooner wins.
      if (std::make_pair(next_use(i), free_at(slots_[last])) >
          std::make_pair(next_use(last), free_at(slots_[i]))) {
        last = i;
      }
    }
    candidates.push_back(last);
    wanted.resize(1);
  }
  // Free soonest first; at the same time empty slots in their order, then the least recently
  // typed.
  std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
    const Slot& x = slots_[a];
    const Slot& y = slots_[b];
    return std::make_tuple(free_at(x), x.symbol != 0, x.last_typed) <
           std::make_tuple(free_at(y), y.symbol != 0, y.last_typed);
  });
  const MonoTime first = free_at(slots_[candidates.front()]);
  // When the first candidate is free now, only slots free now are taken. When it is free in 300
  // ms, every slot free within 500 ms joins the same rewrite.
  const MonoTime limit = first > now ? first + kBatchSpread : now;
  for (const std::size_t i : candidates) {
    if (plan.writes.size() == wanted.size() || free_at(slots_[i]) > limit) break;
    plan.writes.push_back({i, wanted[plan.writes.size()]});
    plan.not_before = std::max(plan.not_before, free_at(slots_[i]));
  }
  if (last_rewrite_) plan.not_before = std::max(plan.not_before, *last_rewrite_ + kRewriteSpacing);
  return plan;
}

void SpareKeySlots::apply(const Plan& plan, MonoTime now) {
  for (const Write& write : plan.writes) {
    Slot& slot = slots_[write.slot];
    // The old symbol leaves the index and the new one is marked untyped, so free_at counts the
    // slot as free at once until it is typed.
    if (slot.symbol != 0) by_symbol_.erase(slot.symbol);
    slot.symbol = write.symbol;
    slot.typed = false;
    by_symbol_[write.symbol] = write.slot;
  }
  if (!plan.writes.empty()) {
    last_activity_ = std::max(last_activity_, now);
    last_rewrite_ = now;
  }
}

unsigned SpareKeySlots::groups_in_use(std::uint8_t keycode) const {
  unsigned groups = 0;
  for (const Slot& slot : slots_) {
    // Gives the highest used group plus one, empty lower groups included: a symbol only in group 2
    // gives 3.
    if (slot.keycode == keycode && slot.symbol != 0) groups = std::max(groups, slot.group + 1);
  }
  return groups;
}

std::uint32_t SpareKeySlots::symbol_at(std::uint8_t keycode, unsigned group, unsigned level) const {
  for (const Slot& slot : slots_) {
    if (slot.keycode == keycode && slot.group == group && slot.level == level) return slot.symbol;
  }
  return 0;
}

std::vector<std::uint8_t> SpareKeySlots::borrowed_keys() const {
  std::vector<std::uint8_t> keys;
  for (const Slot& slot : slots_) {
    if (slot.symbol != 0) keys.push_back(slot.keycode);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::optional<MonoTime> SpareKeySlots::give_back_due() const {
  if (by_symbol_.empty()) return std::nullopt;
  return last_activity_ + kGiveBackAfter;
}

MonoTime SpareKeySlots::give_back_safe() const {
  MonoTime safe{};
  for (const Slot& slot : slots_) {
    if (slot.typed) safe = std::max(safe, slot.last_typed + kReuseInterval);
  }
  return safe;
}

void SpareKeySlots::clear() {
  // typed is reset too, so afterwards plan counts every slot as free at once; last_activity_ and
  // last_rewrite_ stay as they were.
  for (Slot& slot : slots_) {
    slot.symbol = 0;
    slot.typed = false;
  }
  by_symbol_.clear();
}

}  // namespace vantorine::platform::x11
