// The spare key codes' slots on a fake clock: no slot changes sooner than the reuse interval
// after its last use, a text whose characters fit is placed at once, and the map goes back only
// after a quiet period.
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/doubles/fake_clock.h"
#include "platform/linux/x11/spare_key_slots.h"

namespace vantorine::testing {
namespace {

using namespace std::chrono_literals;
using platform::FakeClock;
using platform::MonoTime;
using platform::x11::SpareKeySlots;

constexpr std::uint8_t kKeys[] = {93, 97, 98};

std::vector<std::uint32_t> symbols(std::uint32_t first, std::size_t count) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(first + static_cast<std::uint32_t>(i));
  return out;
}

// Places `symbol` with `later` ahead and records the rewrite at the time it may happen.
SpareKeySlots::Plan place(SpareKeySlots& slots, FakeClock& clock, std::uint32_t symbol,
                          std::span<const std::uint32_t> later) {
  SpareKeySlots::Plan plan = slots.plan(symbol, later, clock.now());
  if (plan.not_before > clock.now()) clock.advance(plan.not_before - clock.now());
  slots.apply(plan, clock.now());
  return plan;
}

void type(SpareKeySlots& slots, FakeClock& clock, std::uint32_t symbol) {
  const std::optional<std::size_t> slot = slots.find(symbol);
  ASSERT_TRUE(slot) << symbol;
  slots.typed(*slot, clock.now());
}

TEST(SpareKeySlots, ATextThatFitsIsPlacedInOneRewriteGroupByGroup) {
  FakeClock clock;
  SpareKeySlots slots;
  slots.set_keys(kKeys, 2, 2);
  ASSERT_EQ(slots.slots().size(), 12u);
  const std::vector<std::uint32_t> text = symbols(0x1004e00, 8);
  const MonoTime start = clock.now();
  const SpareKeySlots::Plan plan = place(slots, clock, text[0], std::span(text).subspan(1));
  EXPECT_EQ(plan.not_before, start);
  ASSERT_EQ(plan.writes.size(), 8u);
  for (const std::uint32_t symbol : text) EXPECT_TRUE(slots.find(symbol)) << symbol;
  // Both levels of the first group on every key before the second group.
  for (std::size_t i = 0; i < plan.writes.size(); ++i) {
    EXPECT_EQ(slots.slots()[plan.writes[i].slot].group, i < 6 ? 0u : 1u) << i;
  }
  EXPECT_EQ(slots.groups_in_use(kKeys[0]), 2u);
  EXPECT_EQ(slots.groups_in_use(kKeys[2]), 1u);
  EXPECT_EQ(slots.borrowed_keys(), std::vector<std::uint8_t>(std::begin(kKeys), std::end(kKeys)));
}

// Texts typed character by character with a rolling look-ahead, as the injector types them: for
// every rewrite, each slot it changes was last typed at least the reuse interval before, as a
// record kept here independently of the slots says.
TEST(SpareKeySlots, NoSlotChangesSoonerThanTheReuseIntervalAfterItsLastUse) {
  struct Case {
    unsigned groups;
    unsigned levels;
    std::size_t distinct;
    std::chrono::microseconds per_key;
  };
  const Case cases[] = {
      {1, 1, 40, 100us},  // far more characters than slots
      {2, 2, 12, 100us},  // exactly as many
      {4, 4, 300, 50us},  // a long paste on many slots
      {1, 2, 9, 400ms},   // slow typing: slots come free while typing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distinct);
    FakeClock clock;
    SpareKeySlots slots;
    slots.set_keys(kKeys, c.groups, c.levels);
    std::mt19937 random(7);
    std::vector<std::uint32_t> text;
    for (int i = 0; i < 1500; ++i) text.push_back(0x1000400 + random() % c.distinct);
    std::map<std::size_t, MonoTime> last_typed;
    std::size_t rewrites = 0;
    std::size_t evictions = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (!slots.find(text[at])) {
        const std::span<const std::uint32_t> later =
            std::span(text).subspan(at + 1, std::min<std::size_t>(32, text.size() - at - 1));
        const SpareKeySlots::Plan plan = place(slots, clock, text[at], later);
        ASSERT_FALSE(plan.writes.empty());
        ++rewrites;
        for (const SpareKeySlots::Write& write : plan.writes) {
          const auto typed = last_typed.find(write.slot);
          if (typed != last_typed.end()) {
            EXPECT_GE(clock.now() - typed->second, SpareKeySlots::kReuseInterval);
            ++evictions;
            last_typed.erase(typed);
          }
        }
      }
      const std::optional<std::size_t> slot = slots.find(text[at]);
      ASSERT_TRUE(slot);
      slots.typed(*slot, clock.now());
      last_typed[*slot] = clock.now();
      clock.advance(c.per_key);
    }
    if (c.distinct <= std::size(kKeys) * c.groups * c.levels) {
      // Every character found a slot that had never been typed: no slot taken twice.
      EXPECT_EQ(evictions, 0u);
      EXPECT_LE(rewrites, c.distinct);
    } else {
      EXPECT_GT(evictions, 0u);
    }
  }
}

TEST(SpareKeySlots, ABurstOfUsesIsFollowedByOneRewriteNotMany) {
  FakeClock clock;
  SpareKeySlots slots;
  slots.set_keys(kKeys, 1, 1);
  const std::vector<std::uint32_t> first = symbols(0x1000410, 3);
  place(slots, clock, first[0], std::span(first).subspan(1));
  const MonoTime start = clock.now();
  for (const std::uint32_t symbol : first) {
    type(slots, clock, symbol);
    clock.advance(1ms);
  }
  const std::vector<std::uint32_t> next = symbols(0x1000420, 3);
  const SpareKeySlots::Plan plan = slots.plan(next[0], std::span(next).subspan(1), clock.now());
  EXPECT_EQ(plan.writes.size(), 3u);
  EXPECT_EQ(plan.not_before, start + 2ms + SpareKeySlots::kReuseInterval);

  // A slot typed long after the others is not waited for.
  slots.typed(*slots.find(first[2]), start + 500ms);
  const SpareKeySlots::Plan shorter = slots.plan(next[0], std::span(next).subspan(1), clock.now());
  EXPECT_EQ(shorter.writes.size(), 2u);
  EXPECT_EQ(shorter.not_before, start + 1ms + SpareKeySlots::kReuseInterval);
}

TEST(SpareKeySlots, RewritesFollowEachOtherNoSoonerThanTheSpacing) {
  FakeClock clock;
  SpareKeySlots slots;
  slots.set_keys(kKeys, 1, 1);
  const std::uint32_t first[] = {0x1000430};
  place(slots, clock, first[0], {});
  const MonoTime written = clock.now();
  clock.advance(1ms);
  // Empty slots are free at once, but the map changed a moment ago.
  const SpareKeySlots::Plan plan = slots.plan(0x1000431, {}, clock.now());
  EXPECT_EQ(plan.writes.size(), 1u);
  EXPECT_EQ(plan.not_before, written + SpareKeySlots::kRewriteSpacing);
}

TEST(SpareKeySlots, SlotsOfCharactersStillAheadAreTakenLast) {
  FakeClock clock;
  SpareKeySlots slots;
  slots.set_keys(std::span(kKeys).first(1), 1, 2);
  const std::uint32_t a = 0x10003b1, b = 0x10003b2, c = 0x10003b3, d = 0x10003b4;
  const std::uint32_t after_a[] = {b};
  place(slots, clock, a, after_a);
  type(slots, clock, a);
  type(slots, clock, b);
  clock.advance(2s);
  // "a" comes again: "b" gives way.
  const std::uint32_t after_c[] = {a};
  place(slots, clock, c, after_c);
  EXPECT_TRUE(slots.find(a));
  EXPECT_TRUE(slots.find(c));
  EXPECT_FALSE(slots.find(b));
  // Both come again: the one needed last gives way, for "d" alone.
  type(slots, clock, c);
  clock.advance(2s);
  const std::uint32_t after_d[] = {b, a, c};
  const SpareKeySlots::Plan plan = place(slots, clock, d, after_d);
  EXPECT_EQ(plan.writes.size(), 1u);
  EXPECT_TRUE(slots.find(a));
  EXPECT_FALSE(slots.find(c));
}

TEST(SpareKeySlots, TheMapGoesBackOnlyAfterAQuietPeriod) {
  FakeClock clock;
  SpareKeySlots slots;
  slots.set_keys(kKeys, 1, 1);
  EXPECT_FALSE(slots.give_back_due());
  const std::uint32_t text[] = {0x10004e0, 0x10004e1};
  place(slots, clock, text[0], std::span(text).subspan(1));
  EXPECT_EQ(slots.give_back_due(), clock.now() + SpareKeySlots::kGiveBackAfter);
  clock.advance(3s);
  type(slots, clock, text[1]);
  EXPECT_EQ(slots.give_back_due(), clock.now() + SpareKeySlots::kGiveBackAfter);
  EXPECT_EQ(slots.give_back_safe(), clock.now() + SpareKeySlots::kReuseInterval);
  // A text typed later keeps what an earlier one placed.
  clock.advance(2s);
  EXPECT_TRUE(slots.find(text[0]));
  slots.clear();
  EXPECT_FALSE(slots.give_back_due());
  EXPECT_FALSE(slots.find(text[0]));
  EXPECT_TRUE(slots.borrowed_keys().empty());
}

TEST(SpareKeySlots, KeysThatStayKeepTheirSlots) {
  FakeClock clock;
  SpareKeySlots slots;
  slots.set_keys(std::span(kKeys).first(2), 1, 1);
  const std::uint32_t text[] = {0x10005d0, 0x10005d1};
  place(slots, clock, text[0], std::span(text).subspan(1));
  const std::uint8_t on_first = slots.slots()[*slots.find(text[0])].keycode;
  const std::uint8_t kept[] = {on_first, 120};
  slots.set_keys(kept, 1, 1);
  EXPECT_TRUE(slots.find(text[0]));
  EXPECT_FALSE(slots.find(text[1]));
  EXPECT_EQ(slots.symbol_at(on_first, 0, 0), text[0]);
  EXPECT_EQ(slots.slots().size(), 2u);
}

}  // namespace
}  // namespace vantorine::testing
