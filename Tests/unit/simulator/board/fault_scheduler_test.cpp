#include "board/fault_scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarvel::sim {
namespace {

TEST(AlarmClock, KeepsItsVirtualTimeAcrossAClockSwitch) {
  Timeline timeline;  // 16 MHz from reset
  AlarmClock alarms(timeline);
  std::vector<Picoseconds> fired;
  alarms.at(2500 * kPicosPerMilli, [&] { fired.push_back(timeline.time_ps()); });
  alarms.at(50 * kPicosPerMilli, [&] { fired.push_back(timeline.time_ps()); });

  timeline.run_until(1'600'000);  // 100 ms at 16 MHz
  ASSERT_EQ(fired.size(), 1U);
  EXPECT_EQ(fired[0], 50 * kPicosPerMilli);

  timeline.set_core_hz(84'000'000);  // what RCC does when the firmware switches to the PLL
  alarms.clock_changed();
  timeline.run_until(1'600'000 + 84'000'000ULL * 3);
  ASSERT_EQ(fired.size(), 2U);
  EXPECT_GE(fired[1], 2500 * kPicosPerMilli);
  EXPECT_LT(fired[1], 2500 * kPicosPerMilli + kPicosPerSecond / 84'000'000);
}

TEST(AlarmClock, RunsAlarmsThatAreDueAtOnceAndTiesInOrder) {
  Timeline timeline;
  AlarmClock alarms(timeline);
  std::string order;
  alarms.at(0, [&] { order += 'a'; });
  EXPECT_EQ(order, "a");
  alarms.at(kPicosPerMilli, [&] { order += 'b'; });
  alarms.at(kPicosPerMilli, [&] { order += 'c'; });
  alarms.clock_changed();
  timeline.run_until(16'000);
  EXPECT_EQ(order, "abc");
}

struct Switch {
  FaultKind kind;
  bool on;
  Picoseconds at;
  std::uint32_t value = 0;
  friend bool operator==(const Switch&, const Switch&) = default;
};

class FaultSchedulerTest : public ::testing::Test {
 protected:
  void add(const char* text) {
    std::string error;
    const auto fault = parse_fault(text, error);
    ASSERT_TRUE(fault) << error;
    scheduler.add(*fault);
  }

  Timeline timeline;
  AlarmClock alarms{timeline};
  std::vector<Switch> switches;
  FaultScheduler scheduler{timeline, alarms, [this](const Fault& fault, bool on) {
                             switches.push_back({fault.kind, on, timeline.time_ps(), fault.value});
                           }};
};

TEST_F(FaultSchedulerTest, TimedFaultStartsAndEndsAtItsVirtualTimes) {
  std::string error;
  scheduler.add(*parse_fault("uart-stall@1ms+2ms", error));
  scheduler.add(*parse_fault("hsi-never-ready", error));  // from reset on, at once
  ASSERT_EQ(switches.size(), 1U);
  EXPECT_EQ(switches[0].kind, FaultKind::HsiNeverReady);

  timeline.run_until(16'000 * 10);  // 10 ms
  ASSERT_EQ(switches.size(), 3U);
  EXPECT_EQ(switches[1].kind, FaultKind::UartStall);
  EXPECT_TRUE(switches[1].on);
  EXPECT_EQ(switches[1].at, kPicosPerMilli);
  EXPECT_FALSE(switches[2].on);
  EXPECT_EQ(switches[2].at, 3 * kPicosPerMilli);
}

TEST_F(FaultSchedulerTest, SampleFaultStartsWhenThatManySamplesHaveBeenRead) {
  std::string error;
  scheduler.add(*parse_fault("sensor-silent@sample:3+1ms", error));
  scheduler.add(*parse_fault("sensor-absent@sample:0", error));
  ASSERT_EQ(switches.size(), 1U);
  EXPECT_EQ(switches[0].kind, FaultKind::SensorAbsent);

  scheduler.samples_read(1);
  scheduler.samples_read(2);
  EXPECT_EQ(switches.size(), 1U);
  timeline.advance(16'000);  // 1 ms later
  scheduler.samples_read(3);
  ASSERT_EQ(switches.size(), 2U);
  EXPECT_EQ(switches[1].kind, FaultKind::SensorSilent);
  EXPECT_TRUE(switches[1].on);
  scheduler.samples_read(4);  // starts once only
  timeline.run_until(16'000 * 5);
  ASSERT_EQ(switches.size(), 3U);
  EXPECT_FALSE(switches[2].on);
  EXPECT_EQ(switches[2].at, 2 * kPicosPerMilli);
}

TEST(FaultScheduler, OverlappingFaultsOfOneKindKeepItOnWhileAnyIsOn) {
  constexpr Picoseconds kMs = kPicosPerMilli;
  using K = FaultKind;
  const struct {
    std::vector<const char*> faults;
    std::vector<Switch> want;
  } cases[] = {
      // A short fault on top of a permanent one leaves the permanent one in force.
      {{"uart-stall@2ms", "uart-stall@5ms+1ms"}, {{K::UartStall, true, 2 * kMs}}},
      {{"uart-stall@5ms+1ms", "uart-stall@2ms"}, {{K::UartStall, true, 2 * kMs}}},
      // Two timed ones: on from the first start to the last end.
      {{"bus-busy@1ms+4ms", "bus-busy@2ms+1ms"},
       {{K::BusBusy, true, 1 * kMs}, {K::BusBusy, false, 5 * kMs}}},
      {{"bus-busy@1ms+2ms", "bus-busy@2ms+4ms"},
       {{K::BusBusy, true, 1 * kMs}, {K::BusBusy, false, 6 * kMs}}},
      // The newest one in force gives the identity byte; the older one's comes back after it.
      {{"wrong-id=0x0a@1ms", "wrong-id=0x0b@2ms+1ms"},
       {{K::WrongIdentity, true, 1 * kMs, 0x0a},
        {K::WrongIdentity, true, 2 * kMs, 0x0b},
        {K::WrongIdentity, true, 3 * kMs, 0x0a}}},
      // Kinds do not mix.
      {{"uart-stall@1ms", "bus-busy@2ms+1ms"},
       {{K::UartStall, true, 1 * kMs}, {K::BusBusy, true, 2 * kMs}, {K::BusBusy, false, 3 * kMs}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults.front() + std::string(" with ") + c.faults.back());
    Timeline fresh;
    AlarmClock clock(fresh);
    std::vector<Switch> seen;
    FaultScheduler faults(fresh, clock, [&](const Fault& fault, bool on) {
      seen.push_back({fault.kind, on, fresh.time_ps(), fault.value});
    });
    for (const char* text : c.faults) {
      std::string error;
      faults.add(parse_fault(text, error).value());
    }
    fresh.run_until(16'000 * 10);  // 10 ms
    EXPECT_EQ(seen, c.want);
  }
}

TEST_F(FaultSchedulerTest, AnEndPastTheClocksRangeNeverComes) {
  add("sensor-silent@sample:1+18446744.0737s");
  timeline.advance(16'000 * 2);  // 2 ms: start + duration would wrap past the clock's end
  scheduler.samples_read(1);
  timeline.run_until(16'000 * 10);
  ASSERT_EQ(switches.size(), 1U);
  EXPECT_TRUE(switches[0].on);
}

}  // namespace
}  // namespace quarvel::sim
