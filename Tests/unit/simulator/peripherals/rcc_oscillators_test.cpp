// The clock controller's oscillators against RM0368 (RCC_CR, RCC_CIR, RCC_BDCR, RCC_CSR): HSE in
// bypass and as a crystal with HSERDY timed by the datasheet, the PLL and the system clock on
// HSE, LSI and LSE with their ready flags, the backup-domain rules and the reset flags; and a
// probe program that brings the core up to 84 MHz from HSE in bypass as NUCLEO firmware does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "benches/core_program.h"
#include "benches/peripheral_bench.h"

namespace quarvel::sim::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace reg;

constexpr std::uint32_t kHseOn = 1U << 16, kHseRdy = 1U << 17, kHseByp = 1U << 18;
constexpr std::uint32_t kRccCir = 0x0C, kRccBdcr = 0x70, kRccCsr = 0x74;
constexpr std::uint32_t kHseRdyIe = 1U << 11, kHseRdyF = 1U << 3, kHseRdyC = 1U << 19;
constexpr std::uint32_t kPllSrcHse = 1U << 22;
// M 4, N 168, P 4, Q 7 from HSE at 8 MHz: 84 MHz, 48 MHz for USB.
constexpr std::uint32_t kPllcfgrHse84MHz = 4U | (168U << 6) | (1U << 16) | kPllSrcHse | (7U << 24);
constexpr std::uint32_t kSwHse = 0x1U, kSwsHse = 0x4U;
constexpr std::uint32_t kLsiOn = 1U << 0, kLsiRdy = 1U << 1, kRmvf = 1U << 24;
constexpr std::uint32_t kLseOn = 1U << 0, kLseRdy = 1U << 1, kLseByp = 1U << 2;
constexpr std::uint32_t kRtcSelLse = 1U << 8, kRtcSelLsi = 2U << 8, kBdRst = 1U << 16;
constexpr std::uint32_t kPorPinBorFlags = 0x0E000000U;

void set_cr(Bench& b, std::uint32_t bits) {
  b.rcc.write(kRccCr, b.rcc.read(kRccCr, 4) | bits, 4);
}
void clear_cr(Bench& b, std::uint32_t bits) {
  b.rcc.write(kRccCr, b.rcc.read(kRccCr, 4) & ~bits, 4);
}

TEST(RccHse, ReadyFlagSetsAfterTheStartUpOfTheBoardsHse) {
  // At the reset clock of 16 MHz, one core cycle is 62.5 ns.
  const struct {
    const char* what;
    HseClock hse;
    std::uint32_t bypass;
    Cycles ready_after;
  } cases[] = {
      {"bypass at 8 MHz: 6 HSE cycles, 750 ns", {HseClock::Kind::Bypass, 8'000'000U}, kHseByp, 12},
      {"bypass at 25 MHz: 6 HSE cycles, 240 ns", {HseClock::Kind::Bypass, 25'000'000U}, kHseByp, 4},
      {"crystal at 8 MHz: 2 ms", {HseClock::Kind::Crystal, 8'000'000U}, 0, 32'000},
      {"crystal at 25 MHz: 2 ms", {HseClock::Kind::Crystal, 25'000'000U}, 0, 32'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.rcc.set_hse(c.hse);
    set_cr(b, c.bypass);
    set_cr(b, kHseOn);
    EXPECT_EQ(b.wait_for([&] { return b.rcc_bits(kRccCr, kHseRdy); }), c.ready_after);
    EXPECT_TRUE(b.diagnostics.errors().empty()) << b.error_text();
  }
}

TEST(RccHse, ReadyFlagDropsSixHseCyclesAfterHseonClears) {
  Bench b;  // bypass at 8 MHz: 750 ns
  set_cr(b, kHseByp | kHseOn);
  b.wait_for([&] { return b.rcc_bits(kRccCr, kHseRdy); });
  clear_cr(b, kHseOn);
  EXPECT_TRUE(b.rcc_bits(kRccCr, kHseRdy));
  EXPECT_EQ(b.wait_for([&] { return !b.rcc_bits(kRccCr, kHseRdy); }), 12U);
}

TEST(RccHse, BypassBitIsFrozenWhileHseIsOn) {
  Bench b;
  set_cr(b, kHseByp | kHseOn);
  clear_cr(b, kHseByp);
  EXPECT_TRUE(b.rcc_bits(kRccCr, kHseByp));
  b.run_for(100);
  EXPECT_TRUE(b.rcc_bits(kRccCr, kHseRdy));
}

TEST(RccHse, ModeThatDoesNotFitTheBoardIsReportedAndNeverReady) {
  const struct {
    const char* what;
    HseClock::Kind board;
    std::uint32_t bypass;
    const char* message;
  } cases[] = {
      {"oscillator driven by the probe's clock", HseClock::Kind::Bypass, 0,
       "HSEON set without HSEBYP, but this board's HSE is the 8 MHz clock of the debug probe"},
      {"bypass on a crystal", HseClock::Kind::Crystal, kHseByp,
       "HSEON set with HSEBYP, but this board's HSE is a 8 MHz crystal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.rcc.set_hse({c.board, 8'000'000U});
    set_cr(b, c.bypass);
    set_cr(b, kHseOn);
    b.run_for(100'000);  // past the crystal's start-up
    EXPECT_FALSE(b.rcc_bits(kRccCr, kHseRdy));
    ASSERT_THAT(b.error_sources(), ElementsAre("RCC")) << b.error_text();
    EXPECT_THAT(b.diagnostics.errors()[0].message, HasSubstr(c.message));
  }
}

TEST(RccHse, SystemClockRunsOnHseAndHseCannotBeStoppedUnderIt) {
  Bench b;
  set_cr(b, kHseByp | kHseOn);
  b.wait_for([&] { return b.rcc_bits(kRccCr, kHseRdy); });
  b.rcc.write(kRccCfgr, kSwHse, 4);
  EXPECT_EQ(b.wait_for([&] { return (b.rcc.read(kRccCfgr, 4) & kSwsMask) == kSwsHse; }),
            Rcc::kSwitchCycles);
  EXPECT_EQ(b.rcc.sysclk_hz(), 8'000'000U);
  EXPECT_EQ(b.timeline.core_hz(), 8'000'000U);
  // HSI may stop now; HSE may not.
  clear_cr(b, kHseOn | kHsiOn);
  b.run_for(1000);
  EXPECT_TRUE(b.rcc_bits(kRccCr, kHseOn | kHseRdy));
  EXPECT_FALSE(b.rcc_bits(kRccCr, kHsiOn));
  EXPECT_FALSE(b.rcc_bits(kRccCr, kHsiRdy));
}

TEST(RccHse, PllOnHseLocksAfterHseIsReadyAndGives84MHz) {
  Bench b;
  b.rcc.write(kRccPllcfgr, kPllcfgrHse84MHz, 4);
  set_cr(b, kHseByp);
  set_cr(b, kHseOn | kPllOn);  // both at once: the PLL waits for its input
  // HSE ready after 12 cycles, then the lock: 100 us = 1600 cycles at 16 MHz.
  EXPECT_EQ(b.wait_for([&] { return b.rcc_bits(kRccCr, kPllRdy); }), 12U + 1600U);
  b.flash.write(kFlashAcr, kLatency2PrefetchCaches, 4);
  b.rcc.write(kRccCfgr, kPpre1Div2 | kSwPll, 4);
  b.wait_for([&] { return (b.rcc.read(kRccCfgr, 4) & kSwsMask) == kSwsPll; });
  EXPECT_EQ(b.rcc.sysclk_hz(), 84'000'000U);
  EXPECT_EQ(b.rcc.pclk1_hz(), 42'000'000U);
  // The PLL runs the system on HSE: HSEON stays, HSI may stop.
  clear_cr(b, kHseOn | kHsiOn);
  b.run_for(1000);
  EXPECT_TRUE(b.rcc_bits(kRccCr, kHseOn | kHseRdy | kPllRdy));
  EXPECT_FALSE(b.rcc_bits(kRccCr, kHsiRdy));
  EXPECT_TRUE(b.diagnostics.errors().empty()) << b.error_text();
}

TEST(RccHse, PllLosesItsLockWhenItsHseStops) {
  Bench b;
  b.rcc.write(kRccPllcfgr, kPllcfgrHse84MHz, 4);
  set_cr(b, kHseByp | kHseOn | kPllOn);
  b.wait_for([&] { return b.rcc_bits(kRccCr, kPllRdy); });
  clear_cr(b, kHseOn);
  // HSERDY drops after 750 ns (12 cycles), PLLRDY 375 ns (6 cycles) after that.
  EXPECT_EQ(b.wait_for([&] { return !b.rcc_bits(kRccCr, kPllRdy); }), 18U);
}

TEST(RccHse, PllInputOutsideItsRangeNamesHse) {
  Bench b;
  b.rcc.write(kRccPllcfgr, 2U | (84U << 6) | (1U << 16) | kPllSrcHse | (7U << 24), 4);
  set_cr(b, kHseByp | kHseOn | kPllOn);
  ASSERT_THAT(b.error_sources(), ElementsAre("RCC")) << b.error_text();
  EXPECT_THAT(b.diagnostics.errors()[0].message, HasSubstr("PLL input (HSE / PLLM) is 4 MHz"));
}

TEST(RccHse, ReadyInterruptFollowsItsEnableAndClearBit) {
  Bench b;
  b.rcc.write(kRccCir, kHseRdyIe, 4);
  set_cr(b, kHseByp | kHseOn);
  b.wait_for([&] { return b.rcc_bits(kRccCr, kHseRdy); });
  EXPECT_EQ(b.rcc.read(kRccCir, 4) & kHseRdyF, kHseRdyF);
  b.rcc.write(kRccCir, kHseRdyIe | kHseRdyC, 4);
  EXPECT_EQ(b.rcc.read(kRccCir, 4) & kHseRdyF, 0U);
  EXPECT_THAT(b.irq_changes, ElementsAre(std::pair{5, true}, std::pair{5, false}));
}

TEST(RccHse, FrequencyIsCheckedAgainstTheDatasheetRanges) {
  const struct {
    HseClock hse;
    bool fits;
  } cases[] = {
      {{HseClock::Kind::Bypass, 1'000'000U}, true},
      {{HseClock::Kind::Bypass, 50'000'000U}, true},
      {{HseClock::Kind::Bypass, 999'999U}, false},
      {{HseClock::Kind::Bypass, 50'000'001U}, false},
      {{HseClock::Kind::Crystal, 4'000'000U}, true},
      {{HseClock::Kind::Crystal, 26'000'000U}, true},
      {{HseClock::Kind::Crystal, 3'999'999U}, false},
      {{HseClock::Kind::Crystal, 27'000'000U}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hse.hz);
    EXPECT_EQ(c.hse.check().empty(), c.fits) << c.hse.check();
  }
  EXPECT_THAT((HseClock{HseClock::Kind::Crystal, 27'000'000U}.check()),
              HasSubstr("an HSE crystal runs at 4 MHz to 26 MHz, not 27 MHz"));
}

TEST(RccLowSpeed, LsiAndLseReadyFlagsFollowTheirStartUp) {
  const struct {
    const char* what;
    std::uint32_t reg, on, ready;
    Cycles ready_after;
  } cases[] = {
      {"LSI: 15 us", kRccCsr, kLsiOn, kLsiRdy, 240},
      {"LSE: 2 s", kRccBdcr, kLseOn, kLseRdy, 32'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.rcc.set_backup_domain_writable(true);
    b.rcc.write(c.reg, c.on, 4);
    b.run_for(c.ready_after - 1);
    EXPECT_FALSE(b.rcc_bits(c.reg, c.ready));
    b.run_for(1);
    EXPECT_TRUE(b.rcc_bits(c.reg, c.ready));
    b.rcc.write(c.reg, 0, 4);
    EXPECT_LT(b.wait_for([&] { return !b.rcc_bits(c.reg, c.ready); }), 4000U);
  }
}

TEST(RccLowSpeed, BackupDomainKeepsItsRulesForLsebypAndRtcsel) {
  Bench b;
  b.rcc.write(kRccBdcr, kLseOn, 4);  // DBP clear: ignored
  EXPECT_EQ(b.rcc.read(kRccBdcr, 4), 0U);
  b.rcc.set_backup_domain_writable(true);
  b.rcc.write(kRccBdcr, kRtcSelLse, 4);
  b.rcc.write(kRccBdcr, kRtcSelLsi, 4);  // RTCSEL is written once
  EXPECT_EQ(b.rcc.read(kRccBdcr, 4), kRtcSelLse);
  b.rcc.write(kRccBdcr, kBdRst, 4);  // until the backup domain is reset
  b.rcc.write(kRccBdcr, kRtcSelLsi, 4);
  EXPECT_EQ(b.rcc.read(kRccBdcr, 4), kRtcSelLsi);
  b.rcc.write(kRccBdcr, kRtcSelLsi | kLseOn, 4);
  b.rcc.write(kRccBdcr, kRtcSelLsi | kLseOn | kLseByp, 4);  // LSEBYP is frozen while LSE runs
  EXPECT_EQ(b.rcc.read(kRccBdcr, 4) & kLseByp, 0U);
  EXPECT_TRUE(b.diagnostics.errors().empty()) << b.error_text();
}

TEST(RccLowSpeed, LseInBypassIsReportedAndNeverReady) {
  Bench b;
  b.rcc.set_backup_domain_writable(true);
  b.rcc.write(kRccBdcr, kLseByp, 4);
  b.rcc.write(kRccBdcr, kLseByp | kLseOn, 4);
  b.run_for(40'000'000);  // past the crystal's 2 s
  EXPECT_FALSE(b.rcc_bits(kRccBdcr, kLseRdy));
  ASSERT_THAT(b.error_sources(), ElementsAre("RCC")) << b.error_text();
  EXPECT_THAT(b.diagnostics.errors()[0].message, HasSubstr("LSEON set with LSEBYP"));
}

TEST(RccResetFlags, PowerOnSetsPorPinAndBorAndRmvfClearsThem) {
  Bench b;
  EXPECT_EQ(b.rcc.read(kRccCsr, 4), kPorPinBorFlags);
  b.rcc.write(kRccCsr, kRmvf | kLsiOn, 4);
  EXPECT_EQ(b.rcc.read(kRccCsr, 4), kLsiOn);  // RMVF itself reads 0
}

// Firmware as NUCLEO examples write it: HSE in bypass, the PLL from HSE, 2 wait states, APB1 / 2,
// then the switch; it stores SWS and spins. The core ends up at 84 MHz.
TEST(RccHse, ProbeProgramBringsTheCoreTo84MHzFromTheProbesClock) {
  const std::string program =
      "reset:\n"
      "  ldr r0, =0x40023800\n"
      "  ldr r1, [r0]\n  orr r1, r1, #0x40000\n  str r1, [r0]\n"  // CR.HSEBYP
      "  orr r1, r1, #0x10000\n  str r1, [r0]\n"                  // CR.HSEON
      "1: ldr r1, [r0]\n  tst r1, #0x20000\n  beq 1b\n"           // wait for HSERDY
      "  ldr r1, =" +
      std::to_string(kPllcfgrHse84MHz) +
      "\n  str r1, [r0, #4]\n"
      "  ldr r1, [r0]\n  orr r1, r1, #0x1000000\n  str r1, [r0]\n"  // CR.PLLON
      "2: ldr r1, [r0]\n  tst r1, #0x2000000\n  beq 2b\n"           // wait for PLLRDY
      "  ldr r2, =0x40023C00\n  ldr r1, =0x702\n  str r1, [r2]\n"   // FLASH_ACR: 2 WS, caches
      "  ldr r1, =0x1002\n  str r1, [r0, #8]\n"                     // CFGR: PPRE1 /2, SW PLL
      "3: ldr r1, [r0, #8]\n  and r1, r1, #0xC\n  cmp r1, #0x8\n  bne 3b\n"
      "  ldr r2, =0x20000000\n  str r1, [r2]\n"
      "  cpsid i\n  b .\n";
  BareCore core(program);
  Chip chip(core.timeline, core.diagnostics, board_peripherals({"RCC", "FLASH"}));
  chip.attach_to(core.cpu);
  ASSERT_EQ(core.run().reason, StopReason::Lockup);
  EXPECT_EQ(core.word(0x20000000U), 0x8U);  // SWS: PLL
  EXPECT_EQ(core.timeline.core_hz(), 84'000'000U);
  EXPECT_TRUE(core.diagnostics.errors().empty());
}

}  // namespace
}  // namespace quarvel::sim::testing
