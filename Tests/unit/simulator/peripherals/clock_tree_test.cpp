// The clock controller, flash wait states and regulator scale against the manual's sequences.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "benches/peripheral_bench.h"

namespace quarvel::sim::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace reg;

TEST(Rcc, ComesOutOfResetOnHsiAt16MHz) {
  Bench b;
  EXPECT_EQ(b.rcc.read(kRccCr, 4), 0x00006483U);  // HSION, HSIRDY, HSITRIM 16, HSICAL
  EXPECT_EQ(b.rcc.read(kRccPllcfgr, 4), 0x24003010U);
  EXPECT_EQ(b.rcc.read(kRccCfgr, 4), 0U);
  EXPECT_EQ(b.rcc.hclk_hz(), 16'000'000U);
  EXPECT_EQ(b.timeline.core_hz(), 16'000'000U);
  EXPECT_FALSE(b.rcc.clock_enabled(*peripheral_row("USART2").gate));
  // HSI runs the system: it cannot be switched off.
  b.rcc.write(kRccCr, 0, 4);
  b.run_for(1000);
  EXPECT_TRUE(b.rcc_bits(kRccCr, kHsiOn | kHsiRdy));
}

TEST(Rcc, PllLocksAfterItsLockTimeAndUnlocksShortlyAfterItStops) {
  Bench b;
  b.rcc.write(kRccPllcfgr, kPllcfgr84MHz, 4);
  b.rcc.write(kRccCr, b.rcc.read(kRccCr, 4) | kPllOn, 4);
  // 100 us at 16 MHz.
  EXPECT_EQ(b.wait_for([&] { return b.rcc_bits(kRccCr, kPllRdy); }), 1600U);

  b.rcc.write(kRccCr, b.rcc.read(kRccCr, 4) & ~kPllOn, 4);
  EXPECT_TRUE(b.rcc_bits(kRccCr, kPllRdy));
  EXPECT_EQ(b.wait_for([&] { return !b.rcc_bits(kRccCr, kPllRdy); }), 6U);  // 375 ns
  EXPECT_TRUE(b.diagnostics.errors().empty()) << b.error_text();
}

TEST(Rcc, HsiNeverReadyHoldsHsirdyClearUntilTheFaultEnds) {
  Bench b;
  b.rcc.set_hsi_never_ready(true);
  EXPECT_FALSE(b.rcc_bits(kRccCr, kHsiRdy));
  b.run_for(100'000);
  EXPECT_FALSE(b.rcc_bits(kRccCr, kHsiRdy));
  b.rcc.set_hsi_never_ready(false);
  EXPECT_EQ(b.wait_for([&] { return b.rcc_bits(kRccCr, kHsiRdy); }), 36U);  // 2.2 us
}

TEST(Rcc, BoardSettingsGive84MHzAndTheCoreFollows) {
  Bench b;
  int clock_changes = 0;
  b.rcc.add_clock_listener([&] { ++clock_changes; });
  b.bring_up_84mhz();
  EXPECT_EQ(b.rcc.sysclk_hz(), 84'000'000U);
  EXPECT_EQ(b.rcc.hclk_hz(), 84'000'000U);
  EXPECT_EQ(b.rcc.pclk1_hz(), 42'000'000U);
  EXPECT_EQ(b.rcc.pclk2_hz(), 84'000'000U);
  EXPECT_EQ(b.rcc.core_cycles_per_pclk1(), 2U);
  EXPECT_EQ(b.timeline.core_hz(), 84'000'000U);
  EXPECT_EQ(b.rcc.read(kRccCfgr, 4) & kSwsMask, kSwsPll);
  EXPECT_GE(clock_changes, 3);  // prescalers down, the switch, prescalers up
  EXPECT_EQ(b.flash.read(kFlashAcr, 4), kLatency2PrefetchCaches);  // reads back as written
  EXPECT_TRUE(b.diagnostics.errors().empty()) << b.error_text();
}

TEST(Rcc, SwitchStatusFollowsAFewCyclesAfterTheRequest) {
  Bench b;
  b.rcc.write(kRccPllcfgr, kPllcfgr84MHz, 4);
  b.rcc.write(kRccCr, b.rcc.read(kRccCr, 4) | kPllOn, 4);
  b.wait_for([&] { return b.rcc_bits(kRccCr, kPllRdy); });
  b.flash.write(kFlashAcr, 2, 4);
  b.rcc.write(kRccCfgr, kPpre1Div2 | kSwPll, 4);
  EXPECT_EQ(b.rcc.read(kRccCfgr, 4) & kSwsMask, 0U);
  EXPECT_EQ(b.rcc.hclk_hz(), 16'000'000U);
  EXPECT_EQ(b.wait_for([&] { return (b.rcc.read(kRccCfgr, 4) & kSwsMask) == kSwsPll; }),
            Rcc::kSwitchCycles);
  EXPECT_EQ(b.rcc.hclk_hz(), 84'000'000U);
}

TEST(Rcc, SwitchToAPllThatIsNotLockedWaitsForTheLock) {
  Bench b;
  b.rcc.write(kRccPllcfgr, kPllcfgr84MHz, 4);
  b.flash.write(kFlashAcr, 2, 4);
  b.rcc.write(kRccCfgr, kPpre1Div2 | kSwPll, 4);
  b.run_for(10'000);
  EXPECT_EQ(b.rcc.read(kRccCfgr, 4) & kSwsMask, 0U);  // PLL off: no switch
  b.rcc.write(kRccCr, b.rcc.read(kRccCr, 4) | kPllOn, 4);
  b.run_for(1599);
  EXPECT_EQ(b.rcc.read(kRccCfgr, 4) & kSwsMask, 0U);
  b.run_for(1 + Rcc::kSwitchCycles);
  EXPECT_EQ(b.rcc.read(kRccCfgr, 4) & kSwsMask, kSwsPll);
}

TEST(Rcc, PllNeverReadyLeavesTheSystemOnHsi) {
  Bench b;
  b.rcc.set_pll_never_ready(true);
  b.rcc.write(kRccPllcfgr, kPllcfgr84MHz, 4);
  b.rcc.write(kRccCr, b.rcc.read(kRccCr, 4) | kPllOn, 4);
  b.rcc.write(kRccCfgr, kPpre1Div2 | kSwPll, 4);
  b.run_for(1'000'000);
  EXPECT_FALSE(b.rcc_bits(kRccCr, kPllRdy));
  EXPECT_EQ(b.rcc.read(kRccCfgr, 4) & kSwsMask, 0U);
  EXPECT_EQ(b.rcc.hclk_hz(), 16'000'000U);
}

TEST(Rcc, ReportsMistakesInTheClockSetUp) {
  struct Case {
    const char* what;
    std::function<void(Bench&)> act;
    const char* message;
  };
  const Case cases[] = {
      {"PLLCFGR written while the PLL runs",
       [](Bench& b) {
         b.rcc.write(kRccPllcfgr, kPllcfgr84MHz, 4);
         b.rcc.write(kRccCr, b.rcc.read(kRccCr, 4) | kPllOn, 4);
         const std::uint32_t running = b.rcc.read(kRccPllcfgr, 4);
         b.rcc.write(kRccPllcfgr, kPllcfgr84MHz + 1, 4);
         EXPECT_EQ(b.rcc.read(kRccPllcfgr, 4), running);  // ignored
       },
       "PLLCFGR written while the PLL is on"},
      {"VCO below its range (N 100)",
       [](Bench& b) {
         b.rcc.write(kRccPllcfgr, 16U | (100U << 6) | (7U << 24), 4);
         b.rcc.write(kRccCr, b.rcc.read(kRccCr, 4) | kPllOn, 4);
       },
       "VCO (input x PLLN) is 100 MHz"},
      {"PLL input above 2 MHz (M 4)",
       [](Bench& b) {
         b.rcc.write(kRccPllcfgr, 4U | (84U << 6) | (1U << 16) | (7U << 24), 4);
         b.rcc.write(kRccCr, b.rcc.read(kRccCr, 4) | kPllOn, 4);
       },
       "PLL input (HSI / PLLM) is 4 MHz"},
      {"APB1 left undivided at 84 MHz",
       [](Bench& b) {
         b.rcc.write(kRccPllcfgr, kPllcfgr84MHz, 4);
         b.rcc.write(kRccCr, b.rcc.read(kRccCr, 4) | kPllOn, 4);
         b.wait_for([&] { return b.rcc_bits(kRccCr, kPllRdy); });
         b.flash.write(kFlashAcr, 2, 4);
         b.rcc.write(kRccCfgr, kSwPll, 4);
         b.run_for(100);
       },
       "PCLK1 (APB1) is 84 MHz, above its 42 MHz maximum"},
      {"the timers' clock prescaler selection",
       [](Bench& b) { b.rcc.write(0x8C, 1U << 24, 4); },  // DCKCFGR.TIMPRE
       "TIMPRE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    c.act(b);
    ASSERT_THAT(b.error_sources(), ElementsAre("RCC")) << b.error_text();
    EXPECT_THAT(b.diagnostics.errors()[0].message, HasSubstr(c.message));
  }
}

TEST(FlashInterface, WaitStatesAreCheckedAgainstHclk) {
  struct Case {
    std::uint32_t latency;
    bool reported;
  };
  for (const Case c : {Case{0, true}, Case{1, true}, Case{2, false}, Case{3, false}}) {
    SCOPED_TRACE(c.latency);
    Bench b;
    b.bring_up_84mhz(c.latency);
    EXPECT_EQ(b.flash.latency(), c.latency);
    if (c.reported) {
      ASSERT_THAT(b.error_sources(), ElementsAre("FLASH")) << b.error_text();
      EXPECT_THAT(b.diagnostics.errors()[0].message, HasSubstr("too few for HCLK 84 MHz"));
    } else {
      EXPECT_TRUE(b.diagnostics.errors().empty()) << b.error_text();
    }
  }
  EXPECT_EQ(FlashInterface::required_wait_states(30'000'000U), 0U);
  EXPECT_EQ(FlashInterface::required_wait_states(30'000'001U), 1U);
  EXPECT_EQ(FlashInterface::required_wait_states(60'000'001U), 2U);
}

TEST(FlashInterface, LoweringLatencyUnderTheRunningClockIsReported) {
  Bench b;
  b.bring_up_84mhz();
  b.flash.write(kFlashAcr, 1, 4);
  EXPECT_EQ(b.flash.latency(), 1U);
  ASSERT_THAT(b.error_sources(), ElementsAre("FLASH")) << b.error_text();
}

TEST(Pwr, VoltageScaleLimitsHclkAndVosrdyFollowsThePllLock) {
  Bench b;
  EXPECT_EQ(b.pwr.read(kPwrCr, 4), kVosScale2);  // reset value of the F401
  b.pwr.write(kPwrCr, kVosScale3, 4);
  b.rcc.write(kRccPllcfgr, kPllcfgr84MHz, 4);
  b.rcc.write(kRccCr, b.rcc.read(kRccCr, 4) | kPllOn, 4);
  EXPECT_EQ(b.pwr.read(kPwrCsr, 4) & kVosRdy, 0U);
  b.wait_for([&] { return b.rcc_bits(kRccCr, kPllRdy); });
  EXPECT_EQ(b.pwr.read(kPwrCsr, 4) & kVosRdy, kVosRdy);

  b.pwr.write(kPwrCr, kVosScale2, 4);  // too late: the PLL is on
  EXPECT_EQ(b.pwr.programmed_scale(), 3U);
  b.flash.write(kFlashAcr, 2, 4);
  b.rcc.write(kRccCfgr, kPpre1Div2 | kSwPll, 4);
  b.run_for(100);
  ASSERT_THAT(b.error_sources(), ElementsAre("PWR", "PWR")) << b.error_text();
  EXPECT_THAT(b.diagnostics.errors()[0].message, HasSubstr("VOS written while the PLL is on"));
  EXPECT_THAT(b.diagnostics.errors()[1].message,
              HasSubstr("HCLK 84 MHz is above the 60 MHz maximum of regulator scale 3"));
}

}  // namespace
}  // namespace quarvel::sim::testing
