// Block decoding against the assembler's own encodings: instruction counts over mixed 16- and
// 32-bit code, floating-point detection (CPACR enforcement depends on it), branches to self
// (lockup detection), how far the block takes SP down (stack watermark) and wait hints.
#include <gtest/gtest.h>

#include "benches/core_program.h"
#include "core/block_decoder.h"

namespace quarvel::sim::testing {
namespace {

// One block of assembly and what decoding it must give; the flags and the dip describe the whole
// block, not its last instruction.
struct DecodeCase {
  const char* code;
  int instructions;
  // Set by one floating-point instruction anywhere in the block, and loads, register moves and
  // VMRS count as much as arithmetic.
  bool uses_fp;
  // True only for an unconditional branch to itself that is the block's sole instruction: "beq ."
  // can fall through, and in "nop; b ." the branch does not return to the block's start.
  bool branches_to_self;
  // The lowest SP reached relative to the block's start, in bytes, so zero or negative. Later pops
  // do not raise it: PUSH of nine registers gives -36 and stays there after the matching POP. Dips
  // add up: PUSH {r4, lr} takes 8, SUB 16 more, giving -24. A block that only raises SP has 0.
  std::int32_t sp_dip;
  // Set when SP is loaded from another register, since no dip can then be worked out from the code
  // alone; sp_dip stays 0 in those rows.
  bool sp_unknown;
  BlockEnd end;
};

class BlockDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(BlockDecoding, MatchesTheAssembledCode) {
  const DecodeCase& c = GetParam();
  const std::vector<std::uint8_t> code = assemble_code(c.code);
  // Only the bytes are passed, no address, so a branch to self has to be recognised from its
  // relative offset.
  const BlockInfo info = decode_thumb_block(code);
  EXPECT_EQ(info.size, code.size());
  EXPECT_EQ(info.instructions, c.instructions);
  EXPECT_EQ(info.uses_fp, c.uses_fp);
  EXPECT_EQ(info.branches_to_self, c.branches_to_self);
  EXPECT_EQ(info.sp_dip, c.sp_dip);
  EXPECT_EQ(info.sp_unknown, c.sp_unknown);
  EXPECT_EQ(info.end, c.end);
}

constexpr BlockEnd kOther = BlockEnd::Other;

// No name generator is given, so gtest names the cases by index, and a row inserted in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Thumb2, BlockDecoding,
    ::testing::Values(
        DecodeCase{"movs r0, #1\nadds.w r0, r0, #0x100\nldr.w r1, [r0, #4]\nbx lr", 4, false, false,
                   0, false, kOther},
        DecodeCase{"ldr r0, [r1]\nmul r2, r3, r4\nudiv r2, r3, r4", 3, false, false, 0, false,
                   kOther},
        DecodeCase{"vadd.f32 s0, s1, s2", 1, true, false, 0, false, kOther},
        DecodeCase{"adds r0, #1\nvldr s0, [r0]", 2, true, false, 0, false, kOther},
        DecodeCase{"vmrs APSR_nzcv, fpscr", 1, true, false, 0, false, kOther},
        DecodeCase{"vmov r0, s3\nvmov s4, s5, r1, r2", 2, true, false, 0, false, kOther},
        DecodeCase{"vcvt.s32.f32 s0, s0\nvsqrt.f32 s1, s1", 2, true, false, 0, false, kOther},
        DecodeCase{"b .", 1, false, true, 0, false, kOther},
        DecodeCase{"b.w .", 1, false, true, 0, false, kOther},
        DecodeCase{"beq .", 1, false, false, 0, false, kOther},
        DecodeCase{"nop\nb .", 2, false, false, 0, false, kOther},
        DecodeCase{"push {r4, lr}\nsub sp, #16", 2, false, false, -24, false, kOther},
        DecodeCase{"push {r4-r11, lr}\npop {r4-r11, lr}", 2, false, false, -36, false, kOther},
        DecodeCase{"vpush {s16-s23}\nvpop {s16-s23}\nvpush {d8}", 3, true, false, -32, false,
                   kOther},
        DecodeCase{"sub.w sp, sp, #1024\nadd.w sp, sp, #1024", 2, false, false, -1024, false,
                   kOther},
        DecodeCase{"subw sp, sp, #1500\naddw sp, sp, #1500", 2, false, false, -1500, false, kOther},
        DecodeCase{"stmdb sp!, {r4-r8}\nstr r0, [sp, #-8]!\nstrd r0, r1, [sp, #-16]!", 3, false,
                   false, -44, false, kOther},
        DecodeCase{"add sp, #8\npop {r4, pc}", 2, false, false, 0, false, kOther},
        DecodeCase{"mov sp, r0", 1, false, false, 0, true, kOther},
        DecodeCase{"mov.w sp, r0", 1, false, false, 0, true, kOther},
        DecodeCase{"nop\nwfi", 2, false, false, 0, false, BlockEnd::Wfi},
        DecodeCase{"wfe", 1, false, false, 0, false, BlockEnd::Wfe},
        DecodeCase{"yield.w", 1, false, false, 0, false, BlockEnd::Yield}));

// Code that ends in the first half of a 32-bit instruction: the half counts as one instruction
// of one cycle, which may do anything.
TEST(BlockDecoding, AHalfInstructionAtTheEndCountsAsOneUnknown) {
  std::vector<std::uint8_t> code = assemble_code("nop\nldr.w r0, [r1]");
  // NOP takes 2 bytes and LDR.W 4, so keeping 4 of the 6 cuts the load after its first halfword.
  code.resize(4);
  const BlockInfo info = decode_thumb_block(code);
  EXPECT_EQ(info.instructions, 2);
  EXPECT_EQ(info.cycles, 2U);
  EXPECT_TRUE(info.side_effects);
}

TEST(BlockCache, RedecodesWhenTheEngineReportsAnotherSize) {
  const std::vector<std::uint8_t> code = assemble_code("nop\nnop\nnop\nb .");
  BlockCache cache({{kFlashBase, code}});
  EXPECT_EQ(cache.lookup(kFlashBase, 8).instructions, 4);
  // Same address, smaller size: returning the entry cached by the lookup above would give 4.
  EXPECT_EQ(cache.lookup(kFlashBase, 4).instructions, 2);
  // Offset 6 skips the three NOPs, leaving "b ." alone in its block.
  EXPECT_TRUE(cache.lookup(kFlashBase + 6, 2).branches_to_self);
  EXPECT_EQ(cache.lookup(0x30000000U, 6).instructions, 3);  // outside: one per halfword
}

}  // namespace
}  // namespace quarvel::sim::testing
