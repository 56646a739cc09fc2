// The timers' channels and their links as RM0368 gives them: output compare and PWM on a
// channel's pin through its alternate function, input capture from a pin's edges, TRGO to
// another timer's ITR, the shared NVIC lines, and the reports of what is not modelled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "peripherals/timer_bench.h"

namespace quarvel::sim::testing {
namespace {

using namespace tim;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::uint32_t kModer = 0x00, kAfrl = 0x20;  // AFRH follows AFRL

// GPIOA with `pin` in alternate function `af`; records the pin's output edges: (cycle, level).
struct PinBench : TimerBench {
  std::vector<std::pair<Cycles, bool>> edges;
  PinBench(int pin, unsigned af) {
    const std::uint32_t afr = kAfrl + 4 * static_cast<std::uint32_t>(pin / 8);
    port_a.write(afr, port_a.read(afr, 4) | af << (4 * (pin % 8)), 4);
    port_a.write(kModer, port_a.read(kModer, 4) | 0x2U << (2 * pin), 4);
    port_a.add_output_listener([this, pin](int changed, bool level) {
      if (changed == pin) {
        edges.emplace_back(timeline.now(), level);
      }
    });
  }
};

struct PwmCase {
  const char* name;
  std::uint32_t ccmr1;
  std::uint32_t ccer;
  std::uint32_t cr1;
  // Edges over the first two periods of ARR 99, CCR1 25, from the start at cycle 0.
  std::vector<std::pair<Cycles, bool>> edges;
};
void PrintTo(const PwmCase& c, std::ostream* out) {
  *out << c.name;
}

class Tim2OnPa5 : public ::testing::TestWithParam<PwmCase> {};

TEST_P(Tim2OnPa5, DrivesTheCompareOutputAtTheMatchAndUpdateInstants) {
  const PwmCase& c = GetParam();
  PinBench b(5, 1);
  Timer& t = b.timer("TIM2");
  t.write(kCcmr1, c.ccmr1, 4);
  t.write(kCcr1, 25, 4);
  const Cycles started = b.start(t, 0, 99, c.cr1);
  t.write(kCcer, c.ccer, 4);  // the output on, from the counter's start
  b.run_to(started + 199);
  std::vector<std::pair<Cycles, bool>> expected;
  for (const auto& [at, level] : c.edges) {
    expected.emplace_back(started + at, level);
  }
  EXPECT_EQ(b.edges, expected);
  EXPECT_THAT(b.error_text(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Tim2OnPa5,
    ::testing::Values(
        PwmCase{
            "PWM1", kPwm1 | kOc1pe, kCc1e, 0, {{0, true}, {25, false}, {100, true}, {125, false}}},
        PwmCase{"PWM2", kPwm2, kCc1e, 0, {{25, true}, {100, false}, {125, true}}},
        PwmCase{"PWM1 inverted", kPwm1, kCc1e | kCc1p, 0, {{25, true}, {100, false}, {125, true}}},
        PwmCase{"toggle", kToggle, kCc1e, 0, {{25, true}, {125, false}}},
        // Down from 99: active while CNT <= 25, from step 74 to the underflow at 100.
        PwmCase{"PWM1 counting down", kPwm1, kCc1e, kDir, {{74, true}, {100, false}, {174, true}}},
        // Centre-aligned 0..99..1: active while CNT < 25 up, <= 25 down: the pulse is centred on
        // the underflow at 198.
        PwmCase{"PWM1 centre-aligned", kPwm1, kCc1e, kCms1, {{0, true}, {25, false}, {173, true}}},
        PwmCase{"output disabled", kPwm1, 0, 0, {}}));

TEST(TimerChannels, PwmOnPa5ReachesThePinOnlyInAlternateFunction1) {
  PinBench b(5, 2);  // AF2 is TIM5's on PA0 to PA3; PA5 has none there
  Timer& t = b.timer("TIM2");
  t.write(kCcmr1, kPwm1, 4);
  t.write(kCcr1, 25, 4);
  t.write(kCcer, kCc1e, 4);
  b.start(t, 0, 99);
  b.run_to(b.timeline.now() + 300);
  EXPECT_THAT(b.edges, IsEmpty());
}

TEST(TimerChannels, Tim1OutputsNeedTheMainOutputEnable) {
  PinBench b(8, 1);  // PA8: TIM1_CH1
  Timer& t = b.timer("TIM1");
  t.write(kCcmr1, kPwm1, 4);
  t.write(kCcr1, 5, 4);
  t.write(kCcer, kCc1e, 4);
  const Cycles started = b.start(t, 0, 9);
  b.run_to(started + 12);
  EXPECT_THAT(b.edges, IsEmpty());
  t.write(kBdtr, kMoe, 4);
  b.run_to(started + 19);
  EXPECT_THAT(b.edges, ElementsAre(std::pair<Cycles, bool>{started + 12, true},
                                   std::pair<Cycles, bool>{started + 15, false}));
}

TEST(TimerChannels, CompareMatchSetsItsFlagAtTheMatch) {
  TimerBench b;
  Timer& t = b.timer("TIM4");
  t.write(kCcr1 + 4, 30, 4);  // CCR2, channel 2 frozen: the flag only
  const Cycles started = b.start(t, 1, 99);
  EXPECT_EQ(b.flag_times(t, 1U << 2, 2), (std::vector<Cycles>{started + 60, started + 260}));
}

struct CaptureCase {
  const char* timer;
  unsigned af;
  std::uint32_t ccer;
  std::uint32_t ccmr1;                  // channel 1 on TI1 (CC1S 01), with its prescaler
  std::vector<std::uint32_t> captures;  // CCR1 after each edge seen
};
void PrintTo(const CaptureCase& c, std::ostream* out) {
  *out << c.timer << " CCER " << c.ccer << " CCMR1 " << c.ccmr1;
}
class CaptureOnPa0 : public ::testing::TestWithParam<CaptureCase> {};

// PA0 driven high at count 40, low at 70, high at 130, low at 150 (PSC 0, ARR 999).
TEST_P(CaptureOnPa0, CapturesTheCountAtTheSelectedEdges) {
  const CaptureCase& c = GetParam();
  PinBench b(0, c.af);
  Timer& t = b.timer(c.timer);
  t.write(kCcmr1, c.ccmr1, 4);
  t.write(kCcer, c.ccer, 4);
  const Cycles started = b.start(t, 0, 999);
  std::vector<std::uint32_t> captures;
  bool level = false;
  for (const Cycles at : {40, 70, 130, 150}) {
    b.run_to(started + at);
    level = !level;
    b.port_a.set_input_level(0, level);
    if ((t.read(kSr, 4) & kCc1if) != 0) {
      captures.push_back(t.read(kCcr1, 4));  // the read clears CC1IF
    }
  }
  EXPECT_EQ(captures, c.captures);
  EXPECT_EQ(t.read(kSr, 4) & (kCc1if | kCc1of), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, CaptureOnPa0,
    ::testing::Values(CaptureCase{"TIM2", 1, kCc1e, 1, {40, 130}},
                      CaptureCase{"TIM5", 2, kCc1e | kCc1p, 1, {70, 150}},
                      CaptureCase{"TIM2", 1, kCc1e | kCc1p | kCc1np, 1, {40, 70, 130, 150}},
                      CaptureCase{"TIM5", 2, kCc1e | kCc1p | kCc1np, 1 | 1U << 2, {70, 150}},
                      CaptureCase{"TIM2", 2, kCc1e, 1, {}},  // AF2 connects TIM5, not TIM2
                      CaptureCase{"TIM2", 1, 0, 1, {}}));

TEST(TimerChannels, CapturesTheFirstFallOfAPinThatIdlesHigh) {
  PinBench b(0, 2);
  b.port_a.set_input_level(0, true);
  Timer& t = b.timer("TIM5");
  t.write(kCcmr1, 1, 4);
  t.write(kCcer, kCc1e | kCc1p, 4);
  const Cycles started = b.start(t, 0, 999);
  b.run_to(started + 40);
  b.port_a.set_input_level(0, false);
  EXPECT_EQ(t.read(kSr, 4) & kCc1if, kCc1if);
  EXPECT_EQ(t.read(kCcr1, 4), 40U);
}

TEST(TimerChannels, ChannelSelectionIsKeptWhileTheChannelIsOn) {
  TimerBench b;
  Timer& t = b.timer("TIM3");
  t.write(kCcmr1, kPwm1, 4);
  t.write(kCcer, kCc1e, 4);
  t.write(kCcmr1, kPwm1 | 1U, 4);  // CC1S 01 (input) refused while CC1E is set
  EXPECT_EQ(t.read(kCcmr1, 4), kPwm1);
  EXPECT_THAT(b.error_text(), HasSubstr("CC1S written while the channel is on"));
  t.write(kCcer, 0, 4);
  t.write(kCcmr1, 1U, 4);
  EXPECT_EQ(t.read(kCcmr1, 4), 1U);
}

TEST(TimerChannels, SecondCaptureBeforeTheReadSetsTheOvercaptureFlag) {
  PinBench b(0, 1);
  Timer& t = b.timer("TIM2");
  t.write(kCcmr1, 1, 4);
  t.write(kCcer, kCc1e, 4);
  const Cycles started = b.start(t, 0, 999);
  for (const Cycles at : {10, 20, 30, 40}) {
    b.run_to(started + at);
    b.port_a.set_input_level(0, at == 10 || at == 30);
  }
  EXPECT_EQ(t.read(kSr, 4) & (kCc1if | kCc1of), kCc1if | kCc1of);
  EXPECT_EQ(t.read(kCcr1, 4), 30U);
}

TEST(TimerChannels, MasterUpdateStartsASlaveInTriggerMode) {
  TimerBench b;
  Timer& master = b.timer("TIM2");
  Timer& slave = b.timer("TIM3");
  slave.write(kArr, 999, 4);
  const Cycles started = b.start(master, 0, 49);
  master.write(kCr2, 2U << 4, 4);       // MMS: update as TRGO (MMS 0 pulses it at each UG)
  slave.write(kSmcr, 6U | 1U << 4, 4);  // trigger mode on ITR1, TIM3's from TIM2
  b.run_to(started + 49);
  EXPECT_EQ(slave.read(kCr1, 4) & kCen, 0U);
  b.run_to(started + 50 + 17);
  EXPECT_EQ(slave.read(kCr1, 4) & kCen, kCen);
  EXPECT_EQ(slave.read(kSr, 4) & kTif, kTif);
  EXPECT_EQ(slave.read(kCnt, 4), 17U);
}

TEST(TimerChannels, MasterEnableGatesASlave) {
  TimerBench b;
  Timer& master = b.timer("TIM3");
  Timer& slave = b.timer("TIM5");
  master.write(kCr2, 1U << 4, 4);       // MMS: counter enable as TRGO
  slave.write(kSmcr, 5U | 1U << 4, 4);  // gated mode on ITR1, TIM5's from TIM3
  slave.write(kCr1, kCen, 4);
  b.run_to(100);
  EXPECT_EQ(slave.read(kCnt, 4), 0U);
  master.write(kCr1, kCen, 4);
  b.run_to(130);
  master.write(kCr1, 0, 4);
  b.run_to(200);
  EXPECT_EQ(slave.read(kCnt, 4), 30U);
}

TEST(TimerChannels, MasterUpdateResetsASlaveInResetMode) {
  TimerBench b;
  Timer& master = b.timer("TIM4");
  Timer& slave = b.timer("TIM1");
  master.write(kCr2, 2U << 4, 4);
  slave.write(kSmcr, 4U | 3U << 4, 4);  // reset mode on ITR3, TIM1's from TIM4
  b.start(slave, 0, 999);
  const Cycles started = b.start(master, 0, 99);
  b.run_to(started + 130);
  EXPECT_EQ(slave.read(kCnt, 4), 30U);
  EXPECT_EQ(slave.read(kSr, 4) & (kUif | kTif), kUif | kTif);
}

TEST(TimerChannels, TimersThatResetEachOtherResetOnceEach) {
  TimerBench b;
  Timer& tim2 = b.timer("TIM2");
  Timer& tim3 = b.timer("TIM3");
  b.start(tim2, 0, 999);
  b.start(tim3, 0, 999);
  tim2.write(kCr2, 2U << 4, 4);
  tim3.write(kCr2, 2U << 4, 4);
  tim2.write(kSmcr, 4U | 2U << 4, 4);  // reset mode on ITR2: TIM3
  tim3.write(kSmcr, 4U | 1U << 4, 4);  // reset mode on ITR1: TIM2
  b.run_to(50);
  tim2.write(kEgr, kUg, 4);  // TIM2's update resets TIM3, whose update comes back to TIM2
  b.run_to(70);
  EXPECT_EQ(tim2.read(kCnt, 4), 20U);
  EXPECT_EQ(tim3.read(kCnt, 4), 20U);
  EXPECT_EQ(tim3.read(kSr, 4) & kTif, kTif);
}

TEST(TimerChannels, SharedLinesStayHighWhileEitherTimerRequests) {
  TimerBench b;
  Timer& tim1 = b.timer("TIM1");
  Timer& tim10 = b.timer("TIM10");
  tim1.write(kDier, kUif, 4);
  tim10.write(kDier, kUif, 4);
  tim1.write(kEgr, kUg, 4);
  tim10.write(kEgr, kUg, 4);
  tim1.write(kSr, 0, 4);
  const Cycles at = b.timeline.now();
  EXPECT_THAT(b.line_changes, ElementsAre(TimerBench::LineChange{25, true, at}));
  tim10.write(kSr, 0, 4);
  EXPECT_EQ(b.line_changes.back(), (TimerBench::LineChange{25, false, at}));
}

struct ReportCase {
  const char* timer;
  std::uint32_t offset;
  std::uint32_t value;
  const char* report;
};
void PrintTo(const ReportCase& c, std::ostream* out) {
  *out << c.timer << " " << c.report;
}
class NotModelled : public ::testing::TestWithParam<ReportCase> {};

TEST_P(NotModelled, IsReportedAtItsFirstUseOnly) {
  const ReportCase& c = GetParam();
  TimerBench b;
  Timer& t = b.timer(c.timer);
  t.write(c.offset, c.value, 4);
  EXPECT_THAT(b.error_text(), HasSubstr(c.report));
  t.write(c.offset, 0, 4);
  t.write(c.offset, c.value, 4);
  EXPECT_EQ(b.diagnostics.errors().size(), 1U) << b.error_text();
}

INSTANTIATE_TEST_SUITE_P(Fields, NotModelled,
                         ::testing::Values(ReportCase{"TIM2", kSmcr, 3, "encoder"},
                                           ReportCase{"TIM3", kSmcr, 7, "external clock mode 1"},
                                           ReportCase{"TIM4", kSmcr, 6U | 5U << 4,
                                                      "trigger input other than ITR"},
                                           ReportCase{"TIM2", kDier, 1U << 8, "UDE"},
                                           ReportCase{"TIM5", kDier, 1U << 9, "CCxDE"},
                                           ReportCase{"TIM3", kDier, 1U << 14, "TDE"},
                                           ReportCase{"TIM1", kBdtr, 0x10, "DTG"},
                                           ReportCase{"TIM1", kBdtr, 1U << 12, "BKE"},
                                           ReportCase{"TIM1", kCcer, 1U << 2, "complementary"},
                                           ReportCase{"TIM2", kCcmr1, 1U | 3U << 4, "filter"},
                                           ReportCase{"TIM9", kCcmr1, 3, "TRC"},
                                           ReportCase{"TIM2", 0x50, 1U << 10, "remap"}));

}  // namespace
}  // namespace quarvel::sim::testing
