// The bit-band aliases (ARMv7-M A3.7, PM0214 "Bit-banding"): a word of the SRAM alias at
// 0x22000000 or of the peripheral alias at 0x42000000 stands for one bit of its target; a read
// gives the bit, a write sets or clears it as one read-modify-write of the target, which for a
// peripheral goes through the model. Probe programs on a core with the chip's rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "benches/core_program.h"
#include "board/board_description.h"
#include "board/chip.h"
#include "core/hex.h"

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kResults = 0x20000100U;

// The alias word of bit `bit` of the word at `address` (SRAM or the first MiB of peripherals).
std::string alias(std::uint32_t address, unsigned bit) {
  const BitBand& band = address >= kPeripheralRegion.base ? kPeripheralBitBand : kSramBitBand;
  return hex(band.alias_of(address + bit / 8) + 4 * (bit % 8));
}

struct ChipCore {
  explicit ChipCore(const std::string& body)
      : core(body),
        chip(core.timeline, core.diagnostics, board_peripherals(),
             [this](int irq, bool high) { core.cpu.set_irq_line(irq, high); }) {
    chip.attach_to(core.cpu);
  }
  std::uint32_t result(unsigned i) const { return core.word(kResults + 4 * i); }
  testing::BareCore core;
  Chip chip;
};

TEST(BitBand, SramAliasReadsAndWritesOneBit) {
  ChipCore board("reset:\n  ldr r7, =" + hex(kResults) +
                 "\n"
                 "  ldr r0, =0x20000010\n  ldr r1, =0x80000001\n  str r1, [r0]\n"
                 "  ldr r2, =" +
                 alias(0x20000010U, 13) +
                 "\n  movs r3, #3\n  str r3, [r2]\n"
                 "  ldr r2, =" +
                 alias(0x20000010U, 31) +
                 "\n  movs r3, #2\n  str r3, [r2]\n"
                 "  ldr r2, =" +
                 alias(0x20000010U, 24) +
                 "\n  movs r3, #1\n  strb r3, [r2]\n"
                 "  ldr r4, [r0]\n  str r4, [r7]\n"
                 "  ldr r2, =" +
                 alias(0x20000010U, 0) +
                 "\n  ldr r4, [r2]\n  str r4, [r7, #4]\n"
                 "  ldr r2, =" +
                 alias(0x20000010U, 1) +
                 "\n  ldr r4, [r2]\n  str r4, [r7, #8]\n"
                 "  b .\n");
  board.core.run(100'000);
  EXPECT_EQ(board.result(0), 0x01002001U) << "bit 13 and 24 set, bit 31 cleared";
  EXPECT_EQ(board.result(1), 1U);
  EXPECT_EQ(board.result(2), 0U);
  EXPECT_TRUE(board.core.diagnostics.errors().empty());
}

// RCC's GPIOAEN, then GPIOA's MODER and ODR, each set through the alias: the models see the
// writes (the clock comes on, the pin drives high) and IDR's bit reads through the alias.
TEST(BitBand, PeripheralAliasGoesThroughTheModels) {
  ChipCore board("reset:\n  ldr r7, =" + hex(kResults) +
                 "\n  movs r3, #1\n"
                 "  ldr r2, =" +
                 alias(0x40023830U, 0) +
                 "\n  str r3, [r2]\n"  // AHB1ENR.GPIOAEN
                 "  dsb\n"
                 "  ldr r2, =" +
                 alias(0x40020000U, 10) +
                 "\n  str r3, [r2]\n"  // MODER5 = output
                 "  ldr r2, =" +
                 alias(0x40020014U, 5) +
                 "\n  str r3, [r2]\n"  // ODR5
                 "  ldr r0, =0x40020000\n  ldr r4, [r0, #0x14]\n  str r4, [r7]\n"
                 "  ldr r2, =" +
                 alias(0x40020010U, 5) +
                 "\n  ldr r4, [r2]\n  str r4, [r7, #4]\n"
                 "  ldr r0, =0x40023830\n  ldr r4, [r0]\n  str r4, [r7, #8]\n"
                 "  b .\n");
  board.core.run(100'000);
  EXPECT_EQ(board.result(0), 0x20U) << "GPIOA ODR";
  EXPECT_EQ(board.result(1), 1U) << "GPIOA IDR bit 5 through the alias";
  EXPECT_EQ(board.result(2) & 1U, 1U) << "RCC AHB1ENR.GPIOAEN";
  EXPECT_TRUE(board.core.diagnostics.errors().empty());
}

// An alias word whose target does not exist is unmapped like the target: a precise bus fault.
TEST(BitBand, AliasOfMissingMemoryIsABusFault) {
  ChipCore board("reset:\n  ldr r2, =" + alias(0x20018000U, 0) +
                 "\n  ldr r4, [r2]\n  b .\n"
                 "hardfault:\n  ldr r0, =0xE000ED28\n  ldr r1, [r0]\n  ldr r2, [r0, #0x10]\n"
                 "  ldr r7, =" +
                 hex(kResults) + "\n  str r1, [r7]\n  str r2, [r7, #4]\n  b .\n");
  board.core.run(100'000);
  EXPECT_EQ(board.core.entries(), std::vector<int>{kExceptionHardFault});
  EXPECT_EQ(board.result(0), fault_status::kPreciseErr | fault_status::kBfarValid);
  EXPECT_EQ(board.result(1), kSramBitBand.alias_of(0x20018000U));
}

}  // namespace
}  // namespace quarvel::sim
