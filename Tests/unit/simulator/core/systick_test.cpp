// SysTick on its own against the timeline: reload, period, COUNTFLAG, the exception request, the
// HCLK / 8 reference clock, and what a disabled counter and a new LOAD do.
#include <gtest/gtest.h>

#include "core/systick.h"

namespace quarvel::sim {
namespace {

struct SysTickRig {
  void at(Cycles cycle) {
    timeline.advance_to(cycle);
    timeline.run_due();
  }
  std::uint32_t val() { return systick.read(SysTick::kVal, 4); }
  std::uint32_t ctrl() { return systick.read(SysTick::kCtrl, 4); }
  void start(std::uint32_t load, std::uint32_t ctrl_bits) {
    systick.write(SysTick::kLoad, load, 4);
    systick.write(SysTick::kVal, 0, 4);
    systick.write(SysTick::kCtrl, ctrl_bits, 4);
  }

  Timeline timeline;
  Diagnostics diagnostics{timeline};
  int requests = 0;
  SysTick systick{timeline, diagnostics, [this] { ++requests; }};
};

constexpr std::uint32_t kCoreClockInterrupt =
    SysTick::kEnable | SysTick::kTickInt | SysTick::kClockSource;

TEST(SysTick, ReloadsThenWrapsEveryLoadPlusOneCycles) {
  SysTickRig rig;
  rig.at(100);
  rig.start(9, kCoreClockInterrupt);
  struct Step {
    Cycles cycle;
    std::uint32_t val;
    int requests;
  };
  for (const Step& step : {Step{100, 0, 0}, Step{101, 9, 0}, Step{105, 5, 0}, Step{109, 1, 0},
                           Step{110, 0, 1}, Step{111, 9, 1}, Step{120, 0, 2}, Step{1100, 0, 100}}) {
    rig.at(step.cycle);
    EXPECT_EQ(rig.val(), step.val) << "cycle " << step.cycle;
    EXPECT_EQ(rig.requests, step.requests) << "cycle " << step.cycle;
  }
}

TEST(SysTick, CountFlagIsClearedByReadingCtrlOrWritingVal) {
  SysTickRig rig;
  rig.start(4, SysTick::kEnable | SysTick::kClockSource);
  rig.at(4);
  EXPECT_EQ(rig.ctrl() & SysTick::kCountFlag, 0U);
  rig.at(5);
  EXPECT_NE(rig.ctrl() & SysTick::kCountFlag, 0U);
  EXPECT_EQ(rig.ctrl() & SysTick::kCountFlag, 0U);  // the read cleared it
  rig.at(10);
  EXPECT_NE(rig.systick.peek(SysTick::kCtrl) & SysTick::kCountFlag, 0U);  // peek keeps it
  rig.systick.write(SysTick::kVal, 123, 4);
  EXPECT_EQ(rig.ctrl() & SysTick::kCountFlag, 0U);
  EXPECT_EQ(rig.val(), 0U);    // any write clears the counter
  EXPECT_EQ(rig.requests, 0);  // TICKINT clear: the flag only
}

TEST(SysTick, ReferenceClockTicksEveryEighthCycle) {
  SysTickRig rig;
  rig.at(5);
  rig.start(3, SysTick::kEnable | SysTick::kTickInt);
  rig.at(7);
  EXPECT_EQ(rig.val(), 0U);
  rig.at(8);
  EXPECT_EQ(rig.val(), 3U);
  rig.at(31);
  EXPECT_EQ(rig.val(), 1U);
  EXPECT_EQ(rig.requests, 0);
  rig.at(32);
  EXPECT_EQ(rig.requests, 1);
  rig.at(64);
  EXPECT_EQ(rig.requests, 2);
}

TEST(SysTick, DisablingHoldsTheCounterAndANewLoadAppliesAtTheNextReload) {
  SysTickRig rig;
  rig.start(99, kCoreClockInterrupt);
  rig.at(41);  // 1 reloads to 99, 40 more ticks
  EXPECT_EQ(rig.val(), 59U);
  rig.systick.write(SysTick::kCtrl, SysTick::kClockSource, 4);
  rig.at(500);
  EXPECT_EQ(rig.val(), 59U);
  EXPECT_EQ(rig.requests, 0);
  EXPECT_FALSE(rig.systick.will_interrupt());
  rig.systick.write(SysTick::kCtrl, kCoreClockInterrupt, 4);
  rig.systick.write(SysTick::kLoad, 9, 4);
  rig.at(559);
  EXPECT_EQ(rig.requests, 1);
  EXPECT_EQ(rig.val(), 0U);
  rig.at(569);
  EXPECT_EQ(rig.requests, 2);  // period now 10
  EXPECT_TRUE(rig.systick.will_interrupt());
}

}  // namespace
}  // namespace quarvel::sim
