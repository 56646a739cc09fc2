// Watchdogs on the board: an image of our own that starts the independent watchdog (100 ms) and
// then feeds it, or stops feeding it, is rebooted only when it is not fed; the reboot shows on
// the exception trace as a reset, the image boots again from its vector table and finds
// IWDGRSTF in RCC_CSR, and SRAM keeps the boot count it left there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "benches/core_program.h"
#include "benches/test_images.h"
#include "board/board.h"

namespace quarvel::sim {
namespace {

using ::testing::HasSubstr;

constexpr std::uint32_t kBoots = 0x20000000U;  // boots so far
constexpr std::uint32_t kCsr = 0x20000004U;    // RCC_CSR as the last boot found it

// Each boot counts itself, stores RCC_CSR, clears the flags (RMVF) and starts the watchdog with
// PR /32 and RLR 99: 100 ms. It then feeds it `feeds` times, 37 to 50 ms apart (a delay
// loop), and spins unfed.
std::string watchdog_program(int feeds) {
  return "reset:\n"
         "  ldr r4, =0x20000000\n  ldr r0, [r4]\n  adds r0, #1\n  str r0, [r4]\n"
         "  ldr r1, =0x40023874\n  ldr r2, [r1]\n  str r2, [r4, #4]\n"
         "  ldr r2, =0x01000000\n  str r2, [r1]\n"  // RMVF
         "  ldr r1, =0x40003000\n"
         "  ldr r2, =0x5555\n  str r2, [r1]\n"
         "  movs r2, #3\n  str r2, [r1, #4]\n  movs r2, #99\n  str r2, [r1, #8]\n"
         "1: ldr r2, [r1, #0x0C]\n  cmp r2, #0\n  bne 1b\n"  // wait for PVU and RVU to clear
         "  ldr r2, =0xCCCC\n  str r2, [r1]\n"
         "  movs r5, #" +
         std::to_string(feeds) +
         "\n"
         "feed:\n  cmp r5, #0\n  beq spin\n"
         "  ldr r3, =200000\n2: subs r3, #1\n  bne 2b\n"  // 37 to 50 ms at 16 MHz
         "  ldr r2, =0xAAAA\n  str r2, [r1]\n  subs r5, #1\n  b feed\n"
         "spin:\n  nop\n  b spin\n";
}

struct WatchdogBoard {
  explicit WatchdogBoard(int feeds, bool accelerated = true)
      : file("watchdog.elf",
             test::build_elf({.segments = {{0x08000000U, 0x08000000U,
                                            testing::assemble_program(watchdog_program(feeds))}},
                              .symbols = {}})),
        board(options(accelerated)) {}
  BoardOptions options(bool accelerated) {
    BoardOptions o;
    o.firmware = file.path();
    o.traces.exceptions = &exceptions;
    o.fast_forward = accelerated;
    o.skip_counting_loops = accelerated;
    return o;
  }
  std::uint32_t word(std::uint32_t address) { return board.debug_port().cpu().read_u32(address); }
  test::TempFile file;
  std::ostringstream exceptions;
  Board board;
};

TEST(Watchdog, FedWatchdogNeverResetsTheChip) {
  WatchdogBoard fed(1000);
  fed.board.run_for(2 * kPicosPerSecond);
  EXPECT_EQ(fed.word(kBoots), 1U);
  EXPECT_EQ(fed.exceptions.str(), "");
}

TEST(Watchdog, UnfedWatchdogRebootsTheImageWithIwdgrstf) {
  WatchdogBoard unfed(3);  // fed until 150 ms at most, so the first reset comes by 250 ms
  unfed.board.run_for(260 * kPicosPerMilli);
  EXPECT_EQ(unfed.word(kBoots), 2U);
  constexpr std::uint32_t kIwdgRstF = 1U << 29, kPinRstF = 1U << 26;
  EXPECT_EQ(unfed.word(kCsr) & 0xFF000000U, kIwdgRstF | kPinRstF);  // RMVF cleared power-on's
  EXPECT_THAT(unfed.exceptions.str(), HasSubstr("entry 1 Reset"));
  unfed.board.run_for(2 * kPicosPerSecond);
  EXPECT_GE(unfed.word(kBoots), 8U);  // and again at most every 250 ms
  EXPECT_TRUE(unfed.board.firmware_errors().empty());
}

// The delay loops are skipped and the unfed spin fast-forwarded up to the watchdog's events: the
// resets come at the same picosecond and instruction as when every turn runs.
TEST(Watchdog, AccelerationsChangeNoReset) {
  WatchdogBoard accelerated(3, true);
  WatchdogBoard plain(3, false);
  for (WatchdogBoard* run : {&accelerated, &plain}) {
    run->board.run_for(800 * kPicosPerMilli);
  }
  EXPECT_EQ(accelerated.exceptions.str(), plain.exceptions.str());
  EXPECT_EQ(accelerated.board.stats().instructions, plain.board.stats().instructions);
  EXPECT_EQ(accelerated.word(kBoots), plain.word(kBoots));
  EXPECT_GT(accelerated.board.stats().instructions_skipped, 0U);
}

}  // namespace
}  // namespace quarvel::sim
