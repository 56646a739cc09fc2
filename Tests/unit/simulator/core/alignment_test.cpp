// Accesses the architecture always requires aligned, CCR.UNALIGN_TRP and CCR.DIV_0_TRP (ARMv7-M
// A3.2.1 "Alignment behavior", B3.2.8 "Configuration and Control Register"), in small programs
// on a bare core. A fault is a precise UsageFault: the faulting instruction and nothing after it
// runs, and the stacked PC is its own address.
#include <gtest/gtest.h>

#include <string>

#include "benches/core_program.h"

namespace quarvel::sim::testing {
namespace {

constexpr std::uint32_t kUnaligned = 1U << 24;
constexpr std::uint32_t kDivByZero = 1U << 25;
constexpr std::uint32_t kUnalignTrp = 1U << 3;
constexpr std::uint32_t kDiv0Trp = 1U << 4;

struct TrapCase {
  const char* name;
  std::uint32_t ccr_traps;  // set in CCR besides STKALIGN
  const char* in_block;     // before the instruction, in its block (r3 = SRAM, r2 = 0x20000000)
  const char* instruction;
  std::uint32_t cfsr;  // 0: it runs without a fault
};

// SRAM: [0] whether the store after the instruction ran, [4] the stacked PC, [8] the
// instruction's address, [12] CFSR, [0x20] 0x20000006 and [0x24] 0 for loads of a base or a
// divisor.
std::string program(const TrapCase& c) {
  return std::string(R"(
reset:
  ldr r0, =0xE000ED24
  ldr r1, =0x00040000
  str r1, [r0]
  ldr r0, =0xE000ED14
  ldr r1, =)") +
         std::to_string(0x200U | c.ccr_traps) + R"(
  str r1, [r0]
  ldr r3, =0x20000000
  ldr r1, =0x20000006
  str r1, [r3, #0x20]
  movs r1, #0
  str r1, [r3, #0x24]
  mov r2, r3
  movs r1, #7
  b block
  .align 2
block:
)" + c.in_block +
         R"(
fault_at:
  )" + c.instruction +
         R"(
  movs r4, #1
  str r4, [r3]
  b .
.ltorg
usagefault:
  ldr r0, [sp, #24]
  ldr r5, =fault_at
  str r0, [r3, #4]
  str r5, [r3, #8]
  ldr r0, =0xE000ED28
  ldr r0, [r0]
  str r0, [r3, #12]
  b .
)";
}

class AlignmentAndTraps : public ::testing::TestWithParam<TrapCase> {};

TEST_P(AlignmentAndTraps, FaultPreciselyWhereTheArchitectureSays) {
  const TrapCase& c = GetParam();
  BareCore core(program(c));
  core.run(100'000);
  if (c.cfsr == 0) {
    EXPECT_TRUE(core.entries().empty());
    EXPECT_EQ(core.word(kSramBase), 1U) << "the code after it ran";
    return;
  }
  EXPECT_EQ(core.entries(), std::vector<int>{kExceptionUsageFault});
  EXPECT_EQ(core.word(kSramBase + 12), c.cfsr);
  EXPECT_EQ(core.word(kSramBase + 4), core.word(kSramBase + 8) & ~1U) << "stacked PC";
  EXPECT_EQ(core.word(kSramBase), 0U) << "the code after it ran";
  ASSERT_FALSE(core.diagnostics.errors().empty());
  EXPECT_NE(core.diagnostics.errors().front().message.find("UsageFault"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Firmware, AlignmentAndTraps,
    ::testing::Values(
        // Always aligned: a base the block starts with, one it computes, one it loads.
        TrapCase{"LdrdAtAnOddBase", 0, "  adds r2, #2", "ldrd r0, r1, [r2]", kUnaligned},
        TrapCase{"StmAfterAnAddition", 0, "  adds r2, #1\n  nop", "stm r2!, {r0}", kUnaligned},
        TrapCase{"LdmFromALoadedBase", 0, "  ldr r2, [r3, #0x20]\n  nop", "ldm r2, {r0, r1}",
                 kUnaligned},
        TrapCase{"LdrexAtAHalfword", 0, "  ldr r2, [r3, #0x20]", "ldrex r0, [r2]", kUnaligned},
        TrapCase{"AlignedLdrdRuns", 0, "  adds r2, #8", "ldrd r0, r1, [r2]", 0},
        TrapCase{"LdrdInAnItBlockThatRuns", 0, "  adds r2, #2\n  cmp r1, #7\n  it eq",
                 "ldrdeq r0, r1, [r2]", kUnaligned},
        TrapCase{"LdrdInAnItBlockThatIsSkipped", 0, "  adds r2, #2\n  cmp r1, #6\n  it eq",
                 "ldrdeq r0, r1, [r2]", 0},
        TrapCase{"LdmFromALoadedBaseInAnItBlock", 0,
                 "  ldr r2, [r3, #0x20]\n  cmp r1, #7\n  ittt eq\n  moveq r0, #0\n  moveq r0, #1",
                 "ldmeq r2, {r0, r1}", kUnaligned},
        TrapCase{"SecondOfAnItBlockFromALoadedBase", 0,
                 "  ldr r2, [r3, #0x20]\n  cmp r1, #7\n  ite ne\n  movne r0, #0",
                 "ldrdeq r0, r1, [r2]", kUnaligned},
        // Single loads and stores: allowed unaligned unless UNALIGN_TRP.
        TrapCase{"UnalignedWordLoadRuns", 0, "  nop", "ldr r0, [r2, #1]", 0},
        TrapCase{"UnalignedWordLoadTrapped", kUnalignTrp, "  nop", "ldr r0, [r2, #1]", kUnaligned},
        TrapCase{"UnalignedHalfwordStoreTrapped", kUnalignTrp, "  ldr r2, [r3, #0x20]",
                 "strh r1, [r2, #1]", kUnaligned},
        TrapCase{"ByteLoadNeverTrapped", kUnalignTrp, "  nop", "ldrb r0, [r2, #1]", 0},
        // Division by zero: 0 without DIV_0_TRP, a fault with it.
        TrapCase{"DivideByZeroGivesZero", 0, "  movs r2, #0", "udiv r0, r1, r2", 0},
        TrapCase{"DivideByAConstantZero", kDiv0Trp, "  movs r2, #0", "udiv r0, r1, r2", kDivByZero},
        TrapCase{"DivideByALoadedZero", kDiv0Trp, "  ldr r2, [r3, #0x24]", "sdiv r0, r1, r2",
                 kDivByZero},
        TrapCase{"DivideByOneRuns", kDiv0Trp, "  movs r2, #1", "sdiv r0, r1, r2", 0},
        TrapCase{"DivideByZeroInAnItBlockThatRuns", kDiv0Trp,
                 "  movs r2, #0\n  cmp r1, #7\n  it eq", "udiveq r0, r1, r2", kDivByZero},
        TrapCase{"DivideByZeroInAnItBlockThatIsSkipped", kDiv0Trp,
                 "  movs r2, #0\n  cmp r1, #7\n  it ne", "udivne r0, r1, r2", 0},
        TrapCase{"DivideByALoadedZeroInAnItBlock", kDiv0Trp,
                 "  ldr r2, [r3, #0x24]\n  cmp r1, #7\n  it eq", "sdiveq r0, r1, r2", kDivByZero}),
    [](const ::testing::TestParamInfo<TrapCase>& param) { return param.param.name; });

// The checks see each run of a block anew: the same LDM faults in the turn whose base has become
// misaligned, after turns that ran.
TEST(AlignmentAndTraps, ALoopFaultsInTheTurnThatMisalignsItsBase) {
  BareCore core(R"(
reset:
  ldr r0, =0xE000ED24
  ldr r1, =0x00040000
  str r1, [r0]
  ldr r2, =0x20000100
  movs r4, #0
loop:
  ldm r2, {r0, r1}
  adds r4, #1
  adds r2, #6
  cmp r4, #10
  bne loop
  b .
.ltorg
usagefault:
  ldr r3, =0x20000000
  str r4, [r3]
  b .
)");
  core.run(100'000);
  EXPECT_EQ(core.entries(), std::vector<int>{kExceptionUsageFault});
  EXPECT_EQ(core.word(kSramBase), 1U) << "the second turn's base, 0x20000106, faults";
}

}  // namespace
}  // namespace quarvel::sim::testing
