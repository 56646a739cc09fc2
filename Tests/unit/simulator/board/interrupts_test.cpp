// Peripheral interrupts on the core, with small register-level programs: a peripheral's request
// is a level (ARMv7-M B3.4, "level-sensitive interrupts"): the NVIC line is pending whenever the
// request is high and the interrupt is not active, so a handler that leaves the flag set is
// entered again after it returns. Flags and enables as RM0368 gives them for EXTI, USART,
// I2C and RCC.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "benches/core_program.h"
#include "board/board_description.h"
#include "board/chip.h"

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kCount = 0x20000000U;  // where the handlers count their entries
constexpr std::uint32_t kSeen = 0x20000004U;   // what a handler saw

// A core with the whole chip on its bus, interrupts going to its NVIC.
struct ChipCore {
  explicit ChipCore(const std::string& body)
      : core(body),
        chip(core.timeline, core.diagnostics, board_peripherals(),
             [this](int irq, bool high) { core.cpu.set_irq_line(irq, high); }) {
    chip.attach_to(core.cpu);
  }
  long entries_of(int irq) const {
    const std::vector<int> entered = core.entries();
    return std::count(entered.begin(), entered.end(), 16 + irq);
  }
  testing::BareCore core;
  Chip chip;
};

// The handler counts its entries in kCount and, at the `limit`-th, runs `quiet` (which must
// drop the request); the main program waits for that, then stops.
std::string counting_program(const std::string& setup, int irq, int limit,
                             const std::string& quiet) {
  return "reset:\n" + setup +
         "  ldr r4, =0x20000000\n"
         "wait:\n  ldr r5, [r4]\n  cmp r5, #" +
         std::to_string(limit) +
         "\n  bne wait\n  cpsid i\n  b .\n"
         "irq" +
         std::to_string(irq) +
         ":\n  ldr r4, =0x20000000\n  ldr r5, [r4]\n  adds r5, #1\n  str r5, [r4]\n"
         "  cmp r5, #" +
         std::to_string(limit) + "\n  bne 1f\n" + quiet + "1:\n  bx lr\n";
}

TEST(Interrupts, ExtiLineLeftPendingEntersItsHandlerAgainUntilCleared) {
  // EXTI line 16 (IRQ 1) pended by software; the handler clears PR only on its fifth entry.
  const std::string setup =
      "  ldr r0, =0x40013C00\n  ldr r1, =0x00010000\n  str r1, [r0, #0x00]\n"  // IMR
      "  ldr r2, =0xE000E100\n  movs r3, #2\n  str r3, [r2]\n"                 // ISER0: IRQ 1
      "  str r1, [r0, #0x10]\n";                                               // SWIER
  const std::string clear = "  ldr r0, =0x40013C00\n  ldr r1, =0x00010000\n  str r1, [r0, #0x14]\n";
  ChipCore board(counting_program(setup, 1, 5, clear));
  ASSERT_EQ(board.core.run().reason, StopReason::Lockup);
  EXPECT_EQ(board.core.word(kCount), 5U);
  EXPECT_EQ(board.entries_of(1), 5);
  EXPECT_TRUE(board.core.diagnostics.errors().empty());
}

TEST(Interrupts, UsartTransmitRegisterEmptyInterruptsWhileEnabled) {
  // USART2 clocked and enabled with TXEIE; TXE is set while nothing is sent, so the request
  // holds until the handler clears TXEIE on its third entry.
  const std::string setup =
      "  ldr r0, =0x40023800\n  ldr r1, =0x00020000\n  str r1, [r0, #0x40]\n"  // APB1ENR.USART2EN
      "  ldr r2, =0xE000E104\n  movs r3, #0x40\n  str r3, [r2]\n"              // ISER1: IRQ 38
      "  ldr r0, =0x40004400\n  ldr r1, =0x2088\n  str r1, [r0, #0x0C]\n";     // CR1: UE TXEIE TE
  const std::string quiet = "  ldr r0, =0x40004400\n  ldr r1, =0x2008\n  str r1, [r0, #0x0C]\n";
  ChipCore board(counting_program(setup, 38, 3, quiet));
  ASSERT_EQ(board.core.run().reason, StopReason::Lockup);
  EXPECT_EQ(board.entries_of(38), 3);
}

TEST(Interrupts, I2cStartBitRaisesTheEventInterrupt) {
  // I2C1 on PB8/PB9 at 100 kHz from the 16 MHz reset clock, ITEVTEN set, START requested: SB
  // raises IRQ 31. The handler keeps SR1 and drops the request by clearing ITEVTEN.
  const std::string setup =
      "  ldr r0, =0x40023800\n  movs r1, #2\n  str r1, [r0, #0x30]\n"  // AHB1ENR.GPIOBEN
      "  ldr r1, =0x00200000\n  str r1, [r0, #0x40]\n"                 // APB1ENR.I2C1EN
      "  ldr r0, =0x40020400\n  ldr r1, [r0]\n  ldr r2, =0x000A0000\n  orr r1, r1, r2\n"
      "  str r1, [r0]\n"                                                  // MODER: AF
      "  ldr r1, =0x300\n  str r1, [r0, #0x04]\n"                         // OTYPER: OD
      "  movs r1, #0x44\n  str r1, [r0, #0x24]\n"                         // AFRH: AF4
      "  ldr r2, =0xE000E100\n  ldr r3, =0x80000000\n  str r3, [r2]\n"    // ISER0: IRQ 31
      "  ldr r0, =0x40005400\n  ldr r1, =0x210\n  str r1, [r0, #0x04]\n"  // CR2: ITEVTEN, 16
      "  movs r1, #80\n  str r1, [r0, #0x1C]\n  movs r1, #17\n  str r1, [r0, #0x20]\n"
      "  movs r1, #1\n  str r1, [r0]\n  ldr r1, =0x101\n  str r1, [r0]\n";  // PE, then START
  const std::string quiet =
      "  ldr r0, =0x40005400\n  ldr r1, [r0, #0x14]\n  ldr r2, =0x20000004\n  str r1, [r2]\n"
      "  movs r1, #16\n  str r1, [r0, #0x04]\n";
  ChipCore board(counting_program(setup, 31, 1, quiet));
  ASSERT_EQ(board.core.run().reason, StopReason::Lockup);
  EXPECT_EQ(board.entries_of(31), 1);
  EXPECT_EQ(board.core.word(kSeen) & 1U, 1U);  // SB
  EXPECT_EQ(board.entries_of(32), 0);          // no error request
}

TEST(Interrupts, RccPllReadyInterruptUntilItsFlagIsCleared) {
  // PLLRDYIE and PLLON with the reset PLL settings (HSI / 16 * 192 / 2): PLLRDYF raises IRQ 5
  // when the PLL locks; the second entry clears the flag with PLLRDYC.
  const std::string setup =
      "  ldr r2, =0xE000E100\n  movs r3, #0x20\n  str r3, [r2]\n"                   // ISER0: IRQ 5
      "  ldr r0, =0x40023800\n  ldr r1, =0x1000\n  str r1, [r0, #0x0C]\n"           // CIR.PLLRDYIE
      "  ldr r1, [r0]\n  ldr r2, =0x01000000\n  orr r1, r1, r2\n  str r1, [r0]\n";  // CR.PLLON
  const std::string clear = "  ldr r0, =0x40023800\n  ldr r1, =0x101000\n  str r1, [r0, #0x0C]\n";
  ChipCore board(counting_program(setup, 5, 2, clear));
  ASSERT_EQ(board.core.run().reason, StopReason::Lockup);
  EXPECT_EQ(board.entries_of(5), 2);
  EXPECT_EQ(board.core.word(0x40023800U + 0x0C) & 0x10U, 0U);  // PLLRDYF cleared
}

}  // namespace
}  // namespace quarvel::sim
