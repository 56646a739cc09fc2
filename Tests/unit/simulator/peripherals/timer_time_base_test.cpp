// The timers' time base as RM0368 gives it: the update period (PSC+1)(ARR+1) timer clocks, the
// timer clock at the APB clock or twice it, ARR preload, one-pulse mode, down and centre-aligned
// counting, the repetition counter, UDIS and URS, the 32-bit counters, CNT at the access's time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peripherals/timer_bench.h"

namespace quarvel::sim::testing {
namespace {

using namespace tim;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Times run from start + period, not from start itself: multiples(started, 10, 2) gives started +
// 10 and started + 20.
std::vector<Cycles> multiples(Cycles start, Cycles period, int count) {
  std::vector<Cycles> times;
  for (int i = 1; i <= count; ++i) {
    times.push_back(start + period * static_cast<Cycles>(i));
  }
  return times;
}

struct PeriodCase {
  const char* timer;
  std::uint32_t ppre1, ppre2;  // CFGR codes: 0 /1, 4 /2, 5 /4, 6 /8, 7 /16
  std::uint32_t psc, arr;
  Cycles core_cycles_per_timer_clock;  // HCLK 16 MHz: 1 at /1 and /2, then 2, 4, 8
};
// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter;
// without it a failing case would print as raw bytes.
void PrintTo(const PeriodCase& c, std::ostream* out) {
  *out << c.timer << " PSC " << c.psc << " ARR " << c.arr;
}

class UpdatePeriod : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(UpdatePeriod, IsPscPlusOneTimesArrPlusOneTimerClocks) {
  const PeriodCase& c = GetParam();
  TimerBench b;
  b.set_apb_prescalers(c.ppre1, c.ppre2);
  Timer& t = b.timer(c.timer);
  t.write(kDier, kUif, 4);
  const Cycles started = b.start(t, c.psc, c.arr);
  // TIM4's case is 4 x 50 timer clocks at 2 core cycles each, 400 core cycles a period. ARR is
  // widened before the 1 is added, so an ARR of 0xFFFFFFFF would not wrap to 0 in 32 bits.
  const Cycles period = Cycles{c.psc + 1} * (Cycles{c.arr} + 1) * c.core_cycles_per_timer_clock;
  EXPECT_EQ(b.flag_times(t, kUif, 3), multiples(started, period, 3));
  EXPECT_THAT(b.error_text(), IsEmpty());
}

// TIM2 to TIM5 take their clock from APB1, so only ppre1 matters to them; TIM1 and TIM9 to TIM11
// hang on APB2 and follow ppre2. TIM5's ARR of 69999 does not fit in 16 bits, so that case also
// needs the 32-bit reload.
INSTANTIATE_TEST_SUITE_P(
    Timers, UpdatePeriod,
    ::testing::Values(PeriodCase{"TIM2", 0, 0, 0, 999, 1}, PeriodCase{"TIM3", 4, 0, 15, 99, 1},
                      PeriodCase{"TIM4", 5, 0, 3, 49, 2}, PeriodCase{"TIM5", 0, 0, 0, 69999, 1},
                      PeriodCase{"TIM1", 0, 6, 0, 9, 4}, PeriodCase{"TIM9", 0, 7, 1, 4, 8},
                      PeriodCase{"TIM10", 0, 4, 6, 6, 1}, PeriodCase{"TIM11", 0, 0, 2, 300, 1}));

TEST(TimerTimeBase, UpdateInterruptRaisesTheTimersLine) {
  TimerBench b;
  Timer& t = b.timer("TIM3");
  t.write(kDier, kUif, 4);
  const Cycles started = b.start(t, 0, 99);
  b.run_to(started + 150);
  // Status flags clear by writing 0 and ignore a 1, so the inverted mask clears UIF alone. Cycle
  // 150 lies between the updates at 100 and 200, which leaves exactly one rise and one fall to
  // compare.
  t.write(kSr, ~kUif, 4);
  EXPECT_THAT(b.line_changes, ElementsAre(TimerBench::LineChange{29, true, started + 100},
                                          TimerBench::LineChange{29, false, started + 150}));
}

TEST(TimerTimeBase, PrescalerTakesEffectAtTheNextUpdate) {
  TimerBench b;
  Timer& t = b.timer("TIM2");
  const Cycles started = b.start(t, 0, 9);
  t.write(kPsc, 3, 4);  // preloaded: the running period keeps PSC 0
  // The first period is 1 x 10 cycles; its update loads PSC 3, so the second takes 4 x 10 and ends
  // at 50.
  EXPECT_EQ(b.flag_times(t, kUif, 2), (std::vector<Cycles>{started + 10, started + 50}));
}

TEST(TimerTimeBase, CounterReadsTheCountAtTheAccessCycle) {
  TimerBench b;
  Timer& up = b.timer("TIM3");
  Timer& down = b.timer("TIM4");
  const Cycles started = b.start(up, 9, 999);
  b.start(down, 9, 999, kDir);
  // With PSC 9 a count lasts 10 cycles: cycle 379 is the last one of count 37, and cycle 380 below
  // is the first of count 38.
  b.run_to(started + 10 * 37 + 9);
  EXPECT_EQ(up.read(kCnt, 4), 37U);
  EXPECT_EQ(down.read(kCnt, 4), 999U - 37U);
  EXPECT_EQ(up.peek(kCnt, 2), 37U);
  b.run_to(started + 10 * 38);
  EXPECT_EQ(up.read(kCnt, 4), 38U);
}

TEST(TimerTimeBase, AutoReloadPreloadDefersANewArrToTheNextUpdate) {
  for (const bool preload : {false, true}) {
    SCOPED_TRACE(preload ? "ARPE set" : "ARPE clear");
    TimerBench b;
    Timer& t = b.timer("TIM3");
    const Cycles started = b.start(t, 0, 99, preload ? kArpe : 0U);
    // The count, 20, must still be below the new ARR of 49 here, or the case without preload could
    // not overflow at cycle 50.
    b.run_to(started + 20);
    t.write(kArr, 49, 4);
    const std::vector<Cycles> expected = preload ? std::vector<Cycles>{started + 100, started + 150}
                                                 : std::vector<Cycles>{started + 50, started + 100};
    EXPECT_EQ(b.flag_times(t, kUif, 2), expected);
  }
}

TEST(TimerTimeBase, OnePulseModeStopsTheCounterAtTheUpdate) {
  TimerBench b;
  Timer& t = b.timer("TIM2");
  const Cycles started = b.start(t, 1, 9, kOpm);
  // Two updates are asked for and one is expected, at 2 x 10 cycles: a second entry would mean the
  // counter had gone on after the first.
  EXPECT_EQ(b.flag_times(t, kUif, 2), std::vector<Cycles>{started + 20});
  EXPECT_EQ(t.read(kCr1, 4) & kCen, 0U);
  EXPECT_EQ(t.read(kCnt, 4), 0U);
}

TEST(TimerTimeBase, DownCountingUnderflowsFromArrToZero) {
  TimerBench b;
  Timer& t = b.timer("TIM5");
  // DIR has to be set before UG, since UG reloads the counter according to the direction: ARR when
  // counting down, 0 when counting up.
  t.write(kCr1, kDir, 4);
  t.write(kArr, 9, 4);
  t.write(kEgr, kUg, 4);  // URS clear: UG sets UIF too
  EXPECT_EQ(t.read(kSr, 4) & kUif, kUif);
  EXPECT_EQ(t.read(kCnt, 4), 9U);
  t.write(kSr, 0, 4);
  t.write(kCr1, kDir | kCen, 4);
  const Cycles started = b.timeline.now();
  // Nine steps take the count from 9 to 0; the tenth underflows, so the first update is at started
  // + 10.
  b.run_to(started + 9);
  EXPECT_EQ(t.read(kCnt, 4), 0U);
  EXPECT_EQ(b.flag_times(t, kUif, 2), multiples(started, 10, 2));
}

TEST(TimerTimeBase, CentreAlignedCountsUpAndDownWithAnUpdateAtEachEnd) {
  TimerBench b;
  Timer& t = b.timer("TIM3");
  const Cycles started = b.start(t, 0, 8, kCms1);
  b.run_to(started + 8);  // at ARR: the overflow, counting down from here
  EXPECT_EQ(t.read(kCnt, 4), 8U);
  EXPECT_EQ(t.read(kCr1, 4) & kDir, kDir);
  b.run_to(started + 11);
  EXPECT_EQ(t.read(kCnt, 4), 5U);
  // Clears the flag the overflow at started + 8 left set, so that the search below begins with the
  // next update.
  t.write(kSr, 0, 4);
  // Each slope is ARR = 8 steps, not ARR + 1, because the end values are not counted twice. The
  // updates fall at started + 16 (underflow), + 24 (overflow) and + 32 (underflow).
  EXPECT_EQ(b.flag_times(t, kUif, 3), multiples(started + 8, 8, 3));
  EXPECT_EQ(t.read(kCr1, 4) & kDir, 0U);  // the third was an underflow: counting up again
}

TEST(TimerTimeBase, RepetitionCounterSpacesTim1UpdatesByRcrPlusOnePeriods) {
  TimerBench b;
  Timer& t = b.timer("TIM1");
  t.write(kRcr, 2, 4);
  const Cycles started = b.start(t, 0, 9);  // UG loads the repetition counter
  // RCR 2 lets every third overflow through: 3 x 10 cycles between updates.
  EXPECT_EQ(b.flag_times(t, kUif, 2), multiples(started, 30, 2));
}

TEST(TimerTimeBase, UpdateDisableKeepsTheFlagAndTheShadowRegisters) {
  TimerBench b;
  Timer& t = b.timer("TIM2");
  const Cycles started = b.start(t, 0, 9, kArpe);
  // The write replaces the whole of CR1, so ARPE and CEN are repeated to keep the preload on and
  // the counter running.
  t.write(kCr1, kUdis | kArpe | kCen, 4);
  t.write(kArr, 4, 4);
  // The overflows at 10 and 20 have passed without an update. The count of 5 is one the new ARR of
  // 4 would not allow, which shows that the shadow still holds 9.
  b.run_to(started + 25);
  EXPECT_EQ(t.read(kSr, 4) & kUif, 0U);
  EXPECT_EQ(t.read(kCnt, 4), 5U);  // still counting to the old ARR
  t.write(kCr1, kArpe | kCen, 4);  // UDIS clear: the next overflow updates
  // The overflow at 30 still ends a period of 10; its update loads ARR 4, and the next period
  // takes 5 cycles.
  EXPECT_EQ(b.flag_times(t, kUif, 2), (std::vector<Cycles>{started + 30, started + 35}));
}

// 16 steps before the counter's top (ARR at its reset value, the top): written in full, the
// 16-bit counters keep the low half.
struct WrapCase {
  const char* timer;
  std::uint32_t start_count;
};
class CounterWidth : public ::testing::TestWithParam<WrapCase> {};

TEST_P(CounterWidth, OverflowsAtItsTop) {
  const WrapCase& c = GetParam();
  TimerBench b;
  Timer& t = b.timer(c.timer);
  t.write(kCnt, c.start_count, 4);
  // CEN is set without UG, which would put the counter back to 0 and lose the count just written.
  t.write(kCr1, kCen, 4);
  const Cycles started = b.timeline.now();
  // Fifteen steps from ...F0 reach ...FF, the top itself; only the sixteenth step wraps to 0 and
  // sets UIF.
  b.run_to(started + 15);
  EXPECT_EQ(t.read(kSr, 4) & kUif, 0U);
  b.run_to(started + 16);
  EXPECT_EQ(t.read(kSr, 4) & kUif, kUif);
  EXPECT_EQ(t.read(kCnt, 4), 0U);
}

INSTANTIATE_TEST_SUITE_P(Timers, CounterWidth,
                         ::testing::Values(WrapCase{"TIM2", 0xFFFFFFF0U},
                                           WrapCase{"TIM5", 0xFFFFFFF0U},
                                           WrapCase{"TIM3", 0xFFFFFFF0U},
                                           WrapCase{"TIM1", 0x0001FFF0U}));

TEST(TimerTimeBase, SixteenBitCounterKeepsItsLowHalf) {
  TimerBench b;
  for (const char* name : {"TIM3", "TIM1", "TIM9", "TIM10"}) {
    b.timer(name).write(kCnt, 0x12345678U, 4);
    EXPECT_EQ(b.timer(name).read(kCnt, 4), 0x5678U) << name;
  }
  b.timer("TIM2").write(kCnt, 0x12345678U, 4);
  EXPECT_EQ(b.timer("TIM2").read(kCnt, 4), 0x12345678U);
}

TEST(TimerTimeBase, ClockChangeKeepsTheCountAndGoesOnAtTheNewRate) {
  TimerBench b;
  Timer& t = b.timer("TIM2");
  const Cycles started = b.start(t, 0, 99);
  b.run_to(started + 40);
  b.set_apb_prescalers(5, 0);  // APB1 /4: the timer clock is HCLK / 2
  EXPECT_EQ(t.read(kCnt, 4), 40U);
  // 60 of the 100 counts are left at the change, now at 2 core cycles each, so the update comes at
  // started + 160.
  EXPECT_EQ(b.flag_times(t, kUif, 1), std::vector<Cycles>{started + 40 + 60 * 2});
}

TEST(TimerTimeBase, ResetStopsTheCounterAndRestoresTheRegisters) {
  TimerBench b;
  Timer& t = b.timer("TIM4");
  b.start(t, 3, 50);
  // At 4 cycles a count, 77 cycles bring the counter to 19, so the zero read at the end can come
  // only from the reset, and from the counter staying stopped for the 1000 cycles after it.
  b.run_to(b.timeline.now() + 77);
  t.reset();
  EXPECT_EQ(t.read(kCr1, 4), 0U);
  EXPECT_EQ(t.read(kArr, 4), 0xFFFFU);
  b.run_to(b.timeline.now() + 1000);
  EXPECT_EQ(t.read(kCnt, 4), 0U);
}

}  // namespace
}  // namespace quarvel::sim::testing
