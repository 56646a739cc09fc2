// The independent watchdog against RM0368 ("Independent watchdog", IWDG registers): the keys,
// write protection of PR and RLR, PVU and RVU for 5 LSI cycles, the timeout (RLR + 1) x 4 x 2^PR
// LSI cycles at 32 kHz, a reload that feeds it, the LSI kept on; and a probe program that a
// watchdog left unfed reboots with IWDGRSTF and PINRSTF in RCC_CSR.
#include "peripherals/iwdg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "benches/core_program.h"
#include "board/board_description.h"
#include "board/chip.h"

namespace quarvel::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::uint32_t kKr = 0x00, kPr = 0x04, kRlr = 0x08, kSr = 0x0C;
constexpr std::uint32_t kPvu = 1U << 0, kRvu = 1U << 1;
constexpr Picoseconds kLsi = 31'250'000;  // one LSI cycle at 32 kHz

struct IwdgBench {
  IwdgBench() {
    iwdg.set_expiry_handler([this] { expiries.push_back(timeline.time_ps()); });
  }
  void run_to(Picoseconds t) { timeline.run_until(timeline.cycle_at_ps(t)); }
  // Opens PR and RLR, writes them, waits for the update and starts the watchdog.
  void start(std::uint32_t pr, std::uint32_t rlr) {
    iwdg.write(kKr, 0x5555, 4);
    iwdg.write(kPr, pr, 4);
    iwdg.write(kRlr, rlr, 4);
    run_to(timeline.time_ps() + 5 * kLsi);
    iwdg.write(kKr, 0xCCCC, 4);
  }

  Timeline timeline;
  Diagnostics diagnostics{timeline};
  Chip chip{timeline, diagnostics, board_peripherals({"RCC", "IWDG"})};
  Iwdg& iwdg = chip.get<Iwdg>("IWDG");
  Rcc& rcc = chip.get<Rcc>("RCC");
  std::vector<Picoseconds> expiries;
};

TEST(Iwdg, ComesOutOfResetStoppedWithTheLongestReload) {
  IwdgBench b;
  EXPECT_EQ(b.iwdg.read(kPr, 4), 0U);
  EXPECT_EQ(b.iwdg.read(kRlr, 4), 0xFFFU);
  EXPECT_EQ(b.iwdg.read(kSr, 4), 0U);
  b.run_to(2 * kPicosPerSecond);
  EXPECT_TRUE(b.expiries.empty());
}

TEST(Iwdg, PrescalerAndReloadAreWrittenOnlyAfterTheAccessKeyAndTakeFiveLsiCycles) {
  IwdgBench b;
  b.iwdg.write(kPr, 3, 4);  // protected
  EXPECT_EQ(b.iwdg.read(kPr, 4), 0U);
  b.iwdg.write(kKr, 0x5555, 4);
  b.iwdg.write(kPr, 3, 4);
  b.iwdg.write(kRlr, 0x100, 4);
  EXPECT_EQ(b.iwdg.read(kSr, 4), kPvu | kRvu);
  const Picoseconds written = b.timeline.time_ps();
  b.run_to(written + 5 * kLsi - 1'000'000);
  EXPECT_EQ(b.iwdg.read(kSr, 4), kPvu | kRvu);
  b.run_to(written + 5 * kLsi + 1'000'000);
  EXPECT_EQ(b.iwdg.read(kSr, 4), 0U);
  b.iwdg.write(kKr, 0xAAAA, 4);  // any other key closes them again
  b.iwdg.write(kRlr, 0x200, 4);
  EXPECT_EQ(b.iwdg.read(kRlr, 4), 0x100U);
  EXPECT_TRUE(b.diagnostics.errors().empty());
}

TEST(Iwdg, WriteWhileAnUpdateIsInFlightIsIgnoredAndReported) {
  IwdgBench b;
  b.iwdg.write(kKr, 0x5555, 4);
  b.iwdg.write(kRlr, 0x100, 4);
  b.iwdg.write(kRlr, 0x200, 4);
  EXPECT_EQ(b.iwdg.read(kRlr, 4), 0x100U);
  ASSERT_EQ(b.diagnostics.errors().size(), 1U);
  EXPECT_THAT(b.diagnostics.errors()[0].message, HasSubstr("RLR written while RVU is set"));
}

TEST(Iwdg, TimeoutIsReloadPlusOneStepsOfTheDividedLsi) {
  const struct {
    std::uint32_t pr, rlr;
    Picoseconds timeout;
  } cases[] = {
      {0, 0, 4 * kLsi},                  // 125 us, the shortest
      {0, 0xFFF, 4096ULL * 4 * kLsi},    // 512 ms
      {3, 99, 100ULL * 32 * kLsi},       // 100 ms
      {6, 0xFFF, 4096ULL * 256 * kLsi},  // 32.768 s, the longest
      {7, 0xFFF, 4096ULL * 256 * kLsi},  // PR 7 divides by 256 too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pr * 0x10000 + c.rlr);
    IwdgBench b;
    b.start(c.pr, c.rlr);
    const Picoseconds started = b.timeline.time_ps();
    b.run_to(started + c.timeout + 100'000'000);
    ASSERT_EQ(b.expiries.size(), 1U);
    EXPECT_NEAR(static_cast<double>(b.expiries[0] - started), static_cast<double>(c.timeout),
                62'500.0);  // within a core cycle at 16 MHz
  }
}

TEST(Iwdg, ReloadKeyFeedsItAndStartKeepsTheLsiOn) {
  IwdgBench b;
  b.start(0, 99);  // 12.5 ms
  for (int feed = 0; feed < 10; ++feed) {
    b.run_to(b.timeline.time_ps() + 10 * kPicosPerMilli);
    b.iwdg.write(kKr, 0xAAAA, 4);
  }
  EXPECT_TRUE(b.expiries.empty());
  constexpr std::uint32_t kCsr = 0x74, kLsiRdy = 1U << 1;
  EXPECT_EQ(b.rcc.read(kCsr, 4) & (kLsiRdy | 1U), kLsiRdy);  // LSIRDY with LSION clear
  b.run_to(b.timeline.time_ps() + 13 * kPicosPerMilli);
  EXPECT_EQ(b.expiries.size(), 1U);
}

// Boot 1 starts the watchdog right after writing RLR, so the reset value 0xFFF (512 ms) still
// counts, and spins without feeding it; boot 2 stores RCC_CSR and
// stops. The boot count lives in SRAM, which a system reset keeps.
TEST(Iwdg, ProbeProgramLeftUnfedIsRebootedWithIwdgrstf) {
  const std::string program =
      "reset:\n"
      "  ldr r4, =0x20000000\n  ldr r0, [r4]\n  adds r0, #1\n  str r0, [r4]\n"
      "  cmp r0, #1\n  bne second\n"
      "  ldr r1, =0x40003000\n"
      "  ldr r2, =0x5555\n  str r2, [r1]\n  movs r2, #0\n  str r2, [r1, #8]\n"  // RLR 0
      "  ldr r2, =0xCCCC\n  str r2, [r1]\n"
      "spin:\n  nop\n  b spin\n"
      "second:\n"
      "  ldr r1, =0x40023874\n  ldr r2, [r1]\n  str r2, [r4, #4]\n"
      "  cpsid i\n  b .\n";
  testing::BareCore core(program);
  Chip chip(core.timeline, core.diagnostics, board_peripherals({"RCC", "IWDG"}));
  chip.attach_to(core.cpu);
  ASSERT_EQ(core.run().reason, StopReason::Lockup);
  EXPECT_EQ(core.word(0x20000000U), 2U);
  constexpr std::uint32_t kIwdgRstF = 1U << 29, kPinRstF = 1U << 26, kPorRstF = 1U << 27;
  EXPECT_EQ(core.word(0x20000004U) & 0xFF000000U, kIwdgRstF | kPinRstF | kPorRstF | (1U << 25));
  EXPECT_THAT(core.entries(), ElementsAre(1));  // the reset, seen as an entry of exception 1
}

}  // namespace
}  // namespace quarvel::sim
