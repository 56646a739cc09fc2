// Virtual time is the core's cycles at the current core clock (or, with Timing::Instructions,
// instructions retired); runs stop at their limit and resume without changing what the program
// computes.
#include <gtest/gtest.h>

#include "benches/core_program.h"

namespace quarvel::sim::testing {
namespace {

// 1 + 2 * 1000 + 1 instructions, then Error_Handler's loop with PRIMASK set. Cycles: mov.w 1
// (the assembler's choice for 1000), 1000 turns of subs 1 and bne 1, a refill of 1 for the 999
// taken branches, cpsid 1.
constexpr const char* kCountedLoop = R"(
reset:
  ldr r0, =1000
1:
  subs r0, #1
  bne 1b
  cpsid i
spin:
  b spin
)";
constexpr std::uint64_t kCountedInstructions = 2002;
constexpr Cycles kCountedCycles = 1 + 2000 + 999 + 1;

TEST(VirtualTime, IsCyclesAtTheCoreClock) {
  BareCore core(kCountedLoop);
  const RunOutcome outcome = core.run();
  EXPECT_EQ(outcome.reason, StopReason::Lockup);
  EXPECT_EQ(core.cpu.counts().instructions, kCountedInstructions);
  EXPECT_EQ(core.timeline.now(), kCountedCycles);
  EXPECT_EQ(core.timeline.time_ps(), kCountedCycles * 62'500U);  // 16 MHz
}

TEST(VirtualTime, IsInstructionsRetiredWhenTimedByInstructions) {
  BareCore core(kCountedLoop);
  core.cpu.set_timing(Timing::Instructions);
  EXPECT_EQ(core.run().reason, StopReason::Lockup);
  EXPECT_EQ(core.cpu.counts().instructions, kCountedInstructions);
  EXPECT_EQ(core.timeline.now(), kCountedInstructions);
}

TEST(VirtualTime, FollowsAClockChangeMidRun) {
  BareCore core(kCountedLoop);
  ASSERT_EQ(core.run(1000).reason, StopReason::TimeLimit);
  const Cycles switched_at = core.timeline.now();
  core.timeline.set_core_hz(84'000'000U);
  ASSERT_EQ(core.run().reason, StopReason::Lockup);
  const Cycles after = kCountedCycles - switched_at;
  EXPECT_EQ(core.timeline.now(), kCountedCycles);
  EXPECT_EQ(core.timeline.time_ps(), switched_at * 62'500U + after * kPicosPerSecond / 84'000'000U);
}

TEST(VirtualTime, LockupNamesWhereTheCoreSpins) {
  BareCore core(kCountedLoop);
  const RunOutcome outcome = core.run();
  ASSERT_EQ(outcome.reason, StopReason::Lockup);
  EXPECT_EQ(outcome.pc, kFlashBase + 0x50 + 2 * 5);  // reset is at 0x50, spin 5 halfwords on
  EXPECT_NE(outcome.detail.find("PRIMASK"), std::string::npos) << outcome.detail;
  // A locked-up core stays so.
  EXPECT_EQ(core.run(kCountedCycles + 1000).reason, StopReason::Lockup);
  EXPECT_EQ(core.timeline.now(), kCountedCycles);
}

// Conditional execution in IT blocks and flag-setting arithmetic, results stored to SRAM.
constexpr const char* kItWorkload = R"(
reset:
  movs r0, #0
  movs r1, #0
  ldr r4, =0x20000000
loop:
  adds r1, #1
  and r2, r1, #3
  cmp r2, #2
  ite lt
  addlt r0, r0, r1
  subge r0, r0, #3
  itt eq
  eoreq r0, r0, #0x55
  roreq r0, r0, #3
  cmp r1, #300
  bne loop
  str r0, [r4]
  str r1, [r4, #4]
  cpsid i
  b .
)";

TEST(RunControl, StopsAtEachLimitAndResumesWithIdenticalResults) {
  BareCore whole(kItWorkload);
  ASSERT_EQ(whole.run().reason, StopReason::Lockup);

  BareCore sliced(kItWorkload);
  RunOutcome outcome{};
  for (Cycles limit = 7; (outcome = sliced.run(limit)).reason == StopReason::TimeLimit;
       limit += 7) {
    EXPECT_GE(sliced.timeline.now(), limit);
    EXPECT_LT(sliced.timeline.now(), limit + 16);  // at most one block beyond
  }
  EXPECT_EQ(outcome.reason, StopReason::Lockup);
  EXPECT_EQ(sliced.word(kSramBase), whole.word(kSramBase));
  EXPECT_EQ(sliced.word(kSramBase + 4), 300U);
  EXPECT_EQ(sliced.cpu.counts().instructions, whole.cpu.counts().instructions);
}

TEST(RunControl, StopRequestEndsTheRunAtTheNextBlock) {
  BareCore core(kItWorkload);
  core.cpu.request_stop();
  const RunOutcome outcome = core.run();
  EXPECT_EQ(outcome.reason, StopReason::Requested);
  EXPECT_EQ(core.cpu.counts().instructions, 0U);
  EXPECT_EQ(core.run().reason, StopReason::Lockup);  // the request is used up
}

}  // namespace
}  // namespace quarvel::sim::testing
