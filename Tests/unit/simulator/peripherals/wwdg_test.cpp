// The window watchdog against RM0368 ("Window watchdog", WWDG registers): the counter steps at
// PCLK1 / 4096 / 2^WDGTB, EWIF and the early-wakeup interrupt at 0x40, the reset at 0x3F, a
// refresh above the window or one that clears T6 resets at once, WDGA and EWI are set-only.
#include "peripherals/wwdg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "benches/core_program.h"
#include "board/board_description.h"
#include "board/chip.h"

namespace quarvel::sim {
namespace {

using ::testing::ElementsAre;

constexpr std::uint32_t kCr = 0x00, kCfr = 0x04, kSr = 0x08;
constexpr std::uint32_t kWdga = 1U << 7, kEwi = 1U << 9, kEwif = 1U << 0;
constexpr Cycles kTick = 4096;  // PCLK1 = HCLK = 16 MHz at reset, WDGTB 0

// Member order matters: the chip is built on the timeline and diagnostics, its interrupt callback
// appends to irqs, and the wwdg reference is taken from the chip, so each must be declared after
// what it uses. The expiry handler only records the time; it does not reset the chip.
struct WwdgBench {
  WwdgBench() {
    wwdg.set_expiry_handler([this] { fired.push_back(timeline.now()); });
  }
  void run_for(Cycles cycles) { timeline.run_until(timeline.now() + cycles); }
  // Keeps T[6:0] and drops WDGA, which shares the register at bit 7.
  std::uint32_t counter() { return wwdg.read(kCr, 4) & 0x7FU; }

  Timeline timeline;
  Diagnostics diagnostics{timeline};
  std::vector<std::pair<int, bool>> irqs;
  Chip chip{timeline, diagnostics, board_peripherals({"RCC", "WWDG"}),
            [this](int irq, bool high) { irqs.emplace_back(irq, high); }};
  Wwdg& wwdg = chip.get<Wwdg>("WWDG");
  std::vector<Cycles> fired;
};

TEST(Wwdg, ComesOutOfResetWithItsResetValues) {
  WwdgBench b;
  EXPECT_EQ(b.wwdg.read(kCr, 4), 0x7FU);
  EXPECT_EQ(b.wwdg.read(kCfr, 4), 0x7FU);
  EXPECT_EQ(b.wwdg.read(kSr, 4), 0U);
}

TEST(Wwdg, CounterStepsAtPclk1Over4096Over2PowerWdgtb) {
  for (std::uint32_t wdgtb = 0; wdgtb < 4; ++wdgtb) {
    SCOPED_TRACE(wdgtb);
    WwdgBench b;
    b.wwdg.write(kCfr, 0x7FU | wdgtb << 7, 4);
    // WDGA stays clear: the counter is expected to step even when the watchdog is not activated.
    b.wwdg.write(kCr, 0x7F, 4);
    const Cycles tick = kTick << wdgtb;
    EXPECT_EQ(b.wwdg.tick_cycles(), tick);
    // One cycle short of the third step the counter has made two, 0x7F to 0x7D; the next cycle
    // completes the third.
    b.run_for(3 * tick - 1);
    EXPECT_EQ(b.counter(), 0x7DU);
    b.run_for(1);
    EXPECT_EQ(b.counter(), 0x7CU);
  }
}

TEST(Wwdg, EarlyWakeupAt0x40AndResetAt0x3F) {
  WwdgBench b;
  b.wwdg.write(kCfr, 0x7FU | kEwi, 4);
  b.wwdg.write(kCr, kWdga | 0x45, 4);
  // From 0x45 it takes five steps to reach 0x40; one cycle earlier the counter is still 0x41 and
  // EWIF clear.
  b.run_for(5 * kTick - 1);
  EXPECT_EQ(b.wwdg.read(kSr, 4), 0U);
  b.run_for(1);
  EXPECT_EQ(b.wwdg.read(kSr, 4), kEwif);
  EXPECT_THAT(b.irqs, ElementsAre(std::pair{0, true}));
  b.wwdg.write(kSr, 0, 4);  // rc_w0
  EXPECT_THAT(b.irqs, ElementsAre(std::pair{0, true}, std::pair{0, false}));
  EXPECT_TRUE(b.fired.empty());
  // Clearing EWIF is not a refresh, so the sixth step still reaches 0x3F. The bench starts at
  // cycle 0, which makes the expected time simply 6 ticks.
  b.run_for(kTick);
  EXPECT_THAT(b.fired, ElementsAre(6 * kTick));
}

TEST(Wwdg, RefreshInsideTheWindowFeedsItAndOutsideResets) {
  const struct {
    const char* what;
    // The wait sets the counter at the refresh: 0x7F - 0x2F = 0x50, equal to the window and
    // allowed, while one tick less leaves 0x51, just above it.
    Cycles wait;
    std::uint32_t refresh;
    bool resets;
  } cases[] = {
      {"in the window (counter 0x50)", 0x2F * kTick, 0x7F, false},
      {"above the window (counter 0x51)", 0x2E * kTick, 0x7F, true},
      {"T6 cleared", 0x2F * kTick, 0x3F, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WwdgBench b;
    b.wwdg.write(kCfr, 0x50, 4);
    b.wwdg.write(kCr, kWdga | 0x7F, 4);
    b.run_for(c.wait);
    b.wwdg.write(kCr, kWdga | c.refresh, 4);
    // No time passes after the write, so a bad refresh has to fire within the write itself.
    EXPECT_EQ(b.fired.size(), c.resets ? 1U : 0U);
  }
}

TEST(Wwdg, ActivationAndEarlyWakeupEnableAreClearedOnlyByAReset) {
  WwdgBench b;
  b.wwdg.write(kCfr, 0x7FU | kEwi, 4);
  b.wwdg.write(kCr, kWdga | 0x7F, 4);
  b.run_for(0x3F * kTick);  // counter 0x40: in the window
  // Both writes leave out the set-only bits. This one is also a valid refresh, with T6 set and the
  // window at 0x7F, so it does not expire the watchdog.
  b.wwdg.write(kCr, 0x7F, 4);
  b.wwdg.write(kCfr, 0x7F, 4);
  EXPECT_EQ(b.wwdg.read(kCr, 4) & kWdga, kWdga);
  EXPECT_EQ(b.wwdg.read(kCfr, 4) & kEwi, kEwi);
  b.wwdg.reset();
  EXPECT_EQ(b.wwdg.read(kCr, 4), 0x7FU);
  EXPECT_EQ(b.wwdg.read(kCfr, 4), 0x7FU);
}

// Boot 1 clocks the watchdog and activates it two steps above 0x3F; boot 2 stores RCC_CSR.
TEST(Wwdg, ProbeProgramIsResetWithWwdgrstf) {
  // The boot count lives in RAM, which has to survive the reset for the second boot to take the
  // other branch. The spin loop never refreshes, so the reset comes after two steps, 0x41 to 0x3F.
  const std::string program =
      "reset:\n"
      "  ldr r4, =0x20000000\n  ldr r0, [r4]\n  adds r0, #1\n  str r0, [r4]\n"
      "  cmp r0, #1\n  bne second\n"
      "  ldr r1, =0x40023840\n  movs r2, #0x800\n  str r2, [r1]\n"  // APB1ENR.WWDGEN
      "  ldr r1, =0x40002C00\n  movs r2, #0xC1\n  str r2, [r1]\n"   // CR: WDGA, T 0x41
      "spin:\n  nop\n  b spin\n"
      "second:\n"
      "  ldr r1, =0x40023874\n  ldr r2, [r1]\n  str r2, [r4, #4]\n"
      "  cpsid i\n  b .\n";
  testing::BareCore core(program);
  Chip chip(core.timeline, core.diagnostics, board_peripherals({"RCC", "WWDG"}));
  chip.attach_to(core.cpu);
  ASSERT_EQ(core.run().reason, StopReason::Lockup);
  EXPECT_EQ(core.word(0x20000000U), 2U);
  // Bits 29 and 28, the independent watchdog and software reset flags, are in the mask so that
  // they must read 0. The pin flag is expected too, since an internal reset also drives NRST low.
  constexpr std::uint32_t kWwdgRstF = 1U << 30, kPinRstF = 1U << 26;
  EXPECT_EQ(core.word(0x20000004U) & (kWwdgRstF | kPinRstF | (1U << 29) | (1U << 28)),
            kWwdgRstF | kPinRstF);
}

}  // namespace
}  // namespace quarvel::sim
