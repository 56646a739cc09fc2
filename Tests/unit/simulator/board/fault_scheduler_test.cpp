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
};

class FaultSchedulerTest : public ::testing::Test {
 protected:
  Timeline timeline;
  AlarmClock alarms{timeline};
  std::vector<Switch> switches;
  FaultScheduler scheduler{timeline, alarms, [this](const Fault& fault, bool on) {
                             switches.push_back({fault.kind, on, timeline.time_ps()});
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

}  // namespace
}  // namespace quarvel::sim
