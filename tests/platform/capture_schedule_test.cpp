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
        schedule.changed(at);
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
      {"a change long after the last read is read a settle time after its report",
       true,
       {{0, Step::Read, -1}, {700, Step::Change, 702}, {702, Step::Read, -1}}},
      {"a burst of reports is read once, a settle time after its first",
       true,
       {{0, Step::Read, -1},
        {500, Step::Change, 502},
        {501, Step::Change, 502},
        {502, Step::Read, -1},
        {503, Step::Change, 600}}},
      {"a change within the interval waits for its end less the slack, and several become one read",
       true,
       {{0, Step::Read, -1},
        {20, Step::Change, 98},
        {60, Step::Change, 98},
        {98, Step::Read, -1},
        {130, Step::Ask, -1}}},
      {"a change during a read is read once more",
       true,
       {{0, Step::Read, -1}, {0, Step::Change, 98}, {98, Step::Read, -1}}},
      // Its pictures come at 10, 110, 210...: each read comes 2 ms closer to its picture (88, 86,
      // 84 ms behind) instead of staying a whole interval behind for as long as it draws.
      {"reads of a program drawing at the capture's rate catch up on its pictures",
       true,
       {{0, Step::Read, -1},
        {10, Step::Change, 98},
        {98, Step::Read, -1},
        {110, Step::Change, 196},
        {196, Step::Read, -1},
        {210, Step::Change, 294},
        {294, Step::Read, -1}}},
      {"once caught up, reads come a settle time after each picture",
       true,
       {{0, Step::Read, -1},
        {97, Step::Change, 99},
        {99, Step::Read, -1},
        {197, Step::Change, 199},
        {199, Step::Read, -1}}},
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
