#include "platform/capture_schedule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantorine::platform {
namespace {

using namespace std::chrono_literals;

const MonoTime kStart = MonoTime(1000s);
constexpr auto kInterval = 100ms;

// One step of a capture thread's life: at `at` (ms after the start) the screen changes, or a
// frame offered now is read or dropped unread; `due` is what the schedule answers after it
// (ms after the start, -1 for "only after a change").
enum class Step { Change, Read, DropUnread, Ask };
struct Event {
  int at;
  Step step;
  int due;
};

struct Scenario {
  std::string name;
  bool change_reports;
  std::vector<Event> events;
};

void play(const Scenario& scenario) {
  CaptureSchedule schedule(kInterval, scenario.change_reports);
  // A start offers at once.
  ASSERT_EQ(schedule.next_offer(kStart), kStart) << scenario.name;
  for (const Event& event : scenario.events) {
    const MonoTime at = kStart + std::chrono::milliseconds(event.at);
    switch (event.step) {
      case Step::Change:
        schedule.changed();
        break;
      case Step::Read:
      case Step::DropUnread: {
        const auto due = schedule.next_offer(at);
        ASSERT_TRUE(due && *due <= at) << scenario.name << ": nothing due at " << event.at;
        schedule.offered(at, event.step == Step::Read);
        break;
      }
      case Step::Ask:
        break;
    }
    const std::optional<MonoTime> expected =
        event.due < 0 ? std::nullopt
                      : std::optional<MonoTime>(kStart + std::chrono::milliseconds(event.due));
    EXPECT_EQ(schedule.next_offer(at), expected) << scenario.name << " after " << event.at;
  }
}

TEST(CaptureSchedule, ReadsFollowChangesBoundedByTheIntervalOrPollWithoutReports) {
  const std::vector<Scenario> scenarios = {
      {"an idle screen is read once, at the start",
       true,
       {{0, Step::Read, -1}, {500, Step::Ask, -1}, {5000, Step::Ask, -1}}},
      {"a change long after the last read is due at once",
       true,
       {{0, Step::Read, -1}, {700, Step::Change, 100}, {700, Step::Read, -1}}},
      {"a change within the interval waits for its end, and several become one read",
       true,
       {{0, Step::Read, -1},
        {20, Step::Change, 100},
        {60, Step::Change, 100},
        {100, Step::Read, -1},
        {130, Step::Ask, -1}}},
      {"a change during a read is read once more",
       true,
       {{0, Step::Read, -1}, {0, Step::Change, 100}, {100, Step::Read, -1}}},
      {"a frame dropped unread keeps its change and is offered an interval later",
       true,
       {{0, Step::DropUnread, 100},
        {100, Step::DropUnread, 200},
        {200, Step::Read, -1},
        {900, Step::Ask, -1}}},
      {"without change reports every interval is a read",
       false,
       {{0, Step::Read, 100},
        {100, Step::Read, 200},
        {250, Step::Read, 350},
        {350, Step::DropUnread, 450},
        {450, Step::Change, 450}}},
  };
  for (const Scenario& scenario : scenarios) play(scenario);
}

}  // namespace
}  // namespace vantorine::platform
