// The CRC unit against RM0368 ("CRC calculation unit"): CRC-32 of polynomial 0x04C11DB7 over
// 32-bit words from 0xFFFFFFFF, CR.RESET, IDR; and a probe program that clocks it and reads it.
#include "peripherals/crc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "benches/core_program.h"
#include "board/board_description.h"
#include "board/chip.h"

namespace quarvel::sim {
namespace {

using ::testing::HasSubstr;

constexpr std::uint32_t kDr = 0x00, kIdr = 0x04, kCr = 0x08;

// The same CRC byte by byte, most significant byte of each word first, shifting a byte into
// the top of the register at a time: a second formulation to hold the unit to.
std::uint32_t crc_by_bytes(const std::vector<std::uint32_t>& words) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const std::uint32_t word : words) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      crc ^= ((word >> shift) & 0xFFU) << 24;
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 0x80000000U) != 0 ? (crc << 1) ^ 0x04C11DB7U : crc << 1;
      }
    }
  }
  return crc;
}

struct CrcBench {
  Timeline timeline;
  Diagnostics diagnostics{timeline};
  Chip chip{timeline, diagnostics, board_peripherals({"RCC", "CRC"})};
  Crc& crc = chip.get<Crc>("CRC");
};

TEST(Crc, ResetValuesAndTheRegistersWidths) {
  CrcBench b;
  EXPECT_EQ(b.crc.read(kDr, 4), 0xFFFFFFFFU);
  EXPECT_EQ(b.crc.read(kIdr, 4), 0U);
  b.crc.write(kIdr, 0x1234, 4);
  EXPECT_EQ(b.crc.read(kIdr, 4), 0x34U);  // 8 bits
}

TEST(Crc, WordsGiveTheCrc32OfItsPolynomial) {
  const std::vector<std::vector<std::uint32_t>> cases{
      {0x12345678U}, {0U}, {0xFFFFFFFFU}, {0x31323334U, 0x35363738U}, {1U, 2U, 3U, 4U, 5U}};
  for (const auto& words : cases) {
    SCOPED_TRACE(words.size());
    CrcBench b;
    for (const std::uint32_t word : words) {
      b.crc.write(kDr, word, 4);
    }
    EXPECT_EQ(b.crc.read(kDr, 4), crc_by_bytes(words));
  }
  CrcBench b;
  b.crc.write(kDr, 0x12345678U, 4);
  EXPECT_EQ(b.crc.read(kDr, 4), 0xDF8A8A2BU);  // the value the reference manual's users quote
}

TEST(Crc, ResetBitStartsAgainAndKeepsIdr) {
  CrcBench b;
  b.crc.write(kIdr, 0x5A, 4);
  b.crc.write(kDr, 0xCAFEF00DU, 4);
  b.crc.write(kCr, 1, 4);
  EXPECT_EQ(b.crc.read(kDr, 4), 0xFFFFFFFFU);
  EXPECT_EQ(b.crc.read(kCr, 4), 0U);  // RESET reads 0
  EXPECT_EQ(b.crc.read(kIdr, 4), 0x5AU);
  b.crc.write(kDr, 0x12345678U, 4);
  EXPECT_EQ(b.crc.read(kDr, 4), crc_by_bytes({0x12345678U}));
}

TEST(Crc, NarrowWriteOfDrIsReported) {
  CrcBench b;
  b.crc.write(kDr, 0x78, 1);
  ASSERT_EQ(b.diagnostics.errors().size(), 1U);
  EXPECT_THAT(b.diagnostics.errors()[0].message, HasSubstr("DR written 8 bits wide"));
  EXPECT_EQ(b.crc.read(kDr, 4), crc_by_bytes({0x78U}));
}

TEST(Crc, ProbeProgramClocksTheUnitAndReadsTheCrc) {
  const std::string program =
      "reset:\n"
      "  ldr r0, =0x40023830\n  ldr r1, =0x1000\n  str r1, [r0]\n"  // AHB1ENR.CRCEN
      "  ldr r0, =0x40023000\n  movs r1, #1\n  str r1, [r0, #8]\n"  // CR.RESET
      "  ldr r1, =0x12345678\n  str r1, [r0]\n"
      "  ldr r2, [r0]\n  ldr r3, =0x20000000\n  str r2, [r3]\n"
      "  cpsid i\n  b .\n";
  testing::BareCore core(program);
  Chip chip(core.timeline, core.diagnostics, board_peripherals({"RCC", "CRC"}));
  chip.attach_to(core.cpu);
  ASSERT_EQ(core.run().reason, StopReason::Lockup);
  EXPECT_EQ(core.word(0x20000000U), crc_by_bytes({0x12345678U}));
}

}  // namespace
}  // namespace quarvel::sim
