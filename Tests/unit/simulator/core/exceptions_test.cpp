// Exception entry and return on the core: the frames the architecture defines (basic and
// extended, 8-byte alignment), registers and FP state preserved across handlers taken at any
// point, SysTick's period, PRIMASK and pre-emption by priority.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "benches/core_program.h"

namespace quarvel::sim::testing {
namespace {

constexpr const char* kEnableFpu = R"(
  ldr r0, =0xE000ED88
  ldr r1, [r0]
  orr r1, r1, #0xF00000
  str r1, [r0]
  dsb
  isb
)";

// What a handler may destroy: the caller-saved registers, the flags, S0-S15 and FPSCR.
constexpr const char* kClobber = R"(
  movs r0, #0
  movs r1, #0
  movs r2, #0
  movs r3, #0
  mov r12, r0
  msr APSR_nzcvqg, r0
  vmsr fpscr, r0
  vmov s0, r0
  vadd.f32 s1, s0, s0
  vmov.f32 s2, s1
  vmov.f32 s3, s1
  vmov.f32 s4, s1
  vmov.f32 s5, s1
  vmov.f32 s6, s1
  vmov.f32 s7, s1
  vmov.f32 s8, s1
  vmov.f32 s9, s1
  vmov.f32 s10, s1
  vmov.f32 s11, s1
  vmov.f32 s12, s1
  vmov.f32 s13, s1
  vmov.f32 s14, s1
  vmov.f32 s15, s1
)";

constexpr std::uint32_t kFpscr = 0x93C0009FU;  // N V, DN FZ, round to zero, all flags
constexpr std::uint32_t kApsr = 0xF80F0000U;   // N Z C V Q and GE
constexpr std::uint32_t core_pattern(int r) {
  return 0x01010101U * static_cast<std::uint32_t>(r + 1);
}
constexpr std::uint32_t fp_pattern(int s) {
  return 0x41000000U + 0x1111U * static_cast<std::uint32_t>(s);
}

// Thread code fills every register, takes SVC, and pushes them all afterwards; the handler
// records its SP, EXC_RETURN, IPSR, CONTROL and the 26 frame words at 0x20000000, then clobbers.
std::string svc_round_trip() {
  std::ostringstream s;
  s << "reset:\n" << kEnableFpu;
  for (int i = 0; i < 16; ++i)
    s << "  ldr r0, =" << fp_pattern(i) << "\n  vmov s" << i << ", r0\n";
  s << "  ldr r0, =" << kFpscr << "\n  vmsr fpscr, r0\n";
  s << "  ldr r0, =" << kApsr << "\n  msr APSR_nzcvqg, r0\n";
  for (int r = 0; r <= 12; ++r)
    s << "  ldr r" << r << ", =" << core_pattern(r) << "\n";
  s << "  ldr lr, =0x0E0E0E0E\n  svc #7\nafter_svc:\n"
    << "  push {r0-r12, lr}\n  mrs r0, apsr\n  vmrs r1, fpscr\n  push {r0, r1}\n"
    << "  vpush {s0-s15}\n  ldr r0, =after_svc\n  ldr r1, =0x20000100\n  str r0, [r1]\n"
    << "  cpsid i\n  b .\n.ltorg\n";
  s << "svc:\n  ldr r0, =0x20000000\n  mov r1, sp\n  str r1, [r0]\n  str lr, [r0, #4]\n"
    << "  mrs r1, ipsr\n  str r1, [r0, #8]\n  mrs r1, control\n  str r1, [r0, #12]\n"
    << "  mov r1, sp\n  add r2, r0, #0x10\n  movs r3, #26\n1:\n  ldr r12, [r1], #4\n"
    << "  str r12, [r2], #4\n  subs r3, #1\n  bne 1b\n"
    << kClobber << "  bx lr\n";
  return s.str();
}

TEST(ExceptionFrames, ExtendedFrameCarriesTheCoreAndFpStateAcrossAHandler) {
  BareCore core(svc_round_trip());
  ASSERT_EQ(core.run().reason, StopReason::Lockup);
  const std::uint32_t after_svc = core.word(0x20000100) & ~1U;
  constexpr std::uint32_t kFrame = kInitialSp - 0x68;

  // Entry: what the handler saw.
  EXPECT_EQ(core.word(0x20000000), kFrame);
  EXPECT_EQ(core.word(0x20000004), 0xFFFFFFE9U);  // thread, main stack, extended frame
  EXPECT_EQ(core.word(0x20000008), 11U);          // IPSR: SVCall
  EXPECT_EQ(core.word(0x2000000C) & 4U, 0U);      // CONTROL.FPCA clear in the handler
  const std::uint32_t stacked = 0x20000010;
  for (int r = 0; r < 4; ++r)
    EXPECT_EQ(core.word(stacked + 4 * r), core_pattern(r));
  EXPECT_EQ(core.word(stacked + 16), core_pattern(12));
  EXPECT_EQ(core.word(stacked + 20), 0x0E0E0E0EU);
  EXPECT_EQ(core.word(stacked + 24), after_svc);
  EXPECT_EQ(core.word(stacked + 28), kApsr | 0x01000000U);  // T set, no padding, IPSR 0
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(core.word(stacked + 32 + 4 * i), fp_pattern(i));
  EXPECT_EQ(core.word(stacked + 96), kFpscr);
  EXPECT_EQ(core.word(0xE000EF38), kFrame + 0x20);  // FPCAR

  // Return: everything as it was before the SVC.
  const std::uint32_t pushed = kInitialSp - 14 * 4;  // r0-r12, lr
  for (int r = 0; r <= 12; ++r)
    EXPECT_EQ(core.word(pushed + 4 * r), core_pattern(r)) << "r" << r;
  EXPECT_EQ(core.word(pushed + 52), 0x0E0E0E0EU);
  EXPECT_EQ(core.word(pushed - 8), kApsr);
  EXPECT_EQ(core.word(pushed - 4), kFpscr);
  const std::uint32_t fp = pushed - 8 - 64;
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(core.word(fp + 4 * i), fp_pattern(i)) << "s" << i;

  ASSERT_EQ(core.events.size(), 2U);
  EXPECT_EQ(core.events[0].kind, ExceptionEvent::Kind::Entry);
  EXPECT_EQ(core.events[0].number, kExceptionSvc);
  EXPECT_EQ(core.events[0].pc, after_svc);
  EXPECT_EQ(core.events[1].kind, ExceptionEvent::Kind::Return);
  EXPECT_EQ(core.events[1].pc, after_svc);
  EXPECT_LE(core.cpu.counts().lowest_stack_pointer, kFrame);
}

struct AlignmentCase {
  std::uint32_t sp;
  bool fp_active;
  std::uint32_t frame_size;
  std::uint32_t exc_return;
};

class FrameAlignment : public ::testing::TestWithParam<AlignmentCase> {};

// PendSV taken with SP as given; the handler records its SP, EXC_RETURN and the stacked xPSR,
// the thread its SP after the return.
TEST_P(FrameAlignment, PadsToEightBytesAndMarksItInTheStackedXpsr) {
  const AlignmentCase& c = GetParam();
  std::ostringstream s;
  s << "reset:\n" << kEnableFpu;
  if (c.fp_active)
    s << "  vmov s0, r0\n";
  s << "  ldr r0, =" << c.sp << "\n  mov sp, r0\n"
    << "  ldr r0, =0xE000ED04\n  ldr r1, =0x10000000\n  str r1, [r0]\n  dsb\n  isb\n"
    << "  mov r0, sp\n  ldr r1, =0x20000000\n  str r0, [r1, #8]\n  cpsid i\n  b .\n.ltorg\n"
    << "pendsv:\n  mov r0, sp\n  ldr r1, =0x20000000\n  str r0, [r1]\n  str lr, [r1, #4]\n"
    << "  ldr r2, [r0, #28]\n  str r2, [r1, #12]\n  bx lr\n";
  BareCore core(s.str());
  ASSERT_EQ(core.run().reason, StopReason::Lockup);
  const bool padded = (c.sp & 4U) != 0;
  EXPECT_EQ(core.word(0x20000000), c.sp - c.frame_size - (padded ? 4U : 0U));
  EXPECT_EQ(core.word(0x20000004), c.exc_return);
  EXPECT_EQ((core.word(0x2000000C) >> 9) & 1U, padded ? 1U : 0U);
  EXPECT_EQ(core.word(0x20000008), c.sp);
  EXPECT_EQ(core.entries(), std::vector<int>{kExceptionPendSv});
}

INSTANTIATE_TEST_SUITE_P(BasicAndExtended, FrameAlignment,
                         ::testing::Values(AlignmentCase{0x20017F00, false, 0x20, 0xFFFFFFF9},
                                           AlignmentCase{0x20017F04, false, 0x20, 0xFFFFFFF9},
                                           AlignmentCase{0x20017F00, true, 0x68, 0xFFFFFFE9},
                                           AlignmentCase{0x20017F04, true, 0x68, 0xFFFFFFE9}));

// Float, soft-double, IT-block and flag-driven arithmetic whose results land in SRAM, with
// FPSCR set to round towards zero. Run with SysTick interrupting every 120 cycles (a handler that
// clobbers everything it may, about 90 cycles with entry, the lazy FP save and return: a shorter
// period would leave the thread no time at all) and without: the results must be identical.
std::string interrupted_workload(bool tick_interrupts) {
  std::ostringstream s;
  s << "reset:\n"
    << kEnableFpu << "  ldr r0, =0xE000E010\n  movs r1, #119\n  str r1, [r0, #4]\n  movs r1, #0\n"
    << "  str r1, [r0, #8]\n  movs r1, #" << (tick_interrupts ? 7 : 5) << "\n  str r1, [r0]\n"
    << "  ldr r0, =0x00C00000\n  vmsr fpscr, r0\n"
    << "  ldr r0, =0x3F800000\n  vmov s0, r0\n  ldr r0, =0x3F800347\n  vmov s1, r0\n"
    << "  vmov.f32 s2, #0.5\n  vsub.f32 s3, s3, s3\n"
    << "  movs r0, #0\n  movs r1, #1\n  movs r2, #0\n  movs r3, #0\n  mov r12, r3\n"
    << "  ldr r4, =1500\n  b loop\n.ltorg\n"
    // The ITE sits at the end of a 4 KiB page, so the engine's block ends there and an
    // interrupt can be taken between it and the instructions it makes conditional.
    << ".balign 4096\n.skip 4096 - 18\nloop:\n"
    << "  vmul.f32 s0, s0, s1\n  vadd.f32 s3, s3, s0\n  vcmp.f32 s3, s2\n  vmrs APSR_nzcv, fpscr\n"
    << "  ite gt\n  addgt r0, r0, r1\n  suble r0, r0, #7\n"
    << "  adds r2, r2, r0\n  adc r3, r3, #0\n  eor r12, r12, r2, ror #5\n"
    << "  ands r5, r4, #3\n  itt eq\n  vmuleq.f32 s2, s2, s1\n  addeq r1, r1, #3\n"
    << "  subs r4, #1\n  bne loop\n"
    << "  ldr r4, =0x20000000\n  stm r4!, {r0-r3, r12}\n  vstm r4!, {s0-s3}\n"
    << "  vmrs r0, fpscr\n  str r0, [r4]\n  cpsid i\n  b .\n.ltorg\n"
    << "systick:\n"
    << kClobber << "  bx lr\n";
  return s.str();
}

TEST(ExceptionFrames, InterruptsAtAnyPointLeaveResultsIdentical) {
  BareCore quiet(interrupted_workload(false));
  BareCore interrupted(interrupted_workload(true));
  ASSERT_EQ(quiet.run().reason, StopReason::Lockup);
  ASSERT_EQ(interrupted.run().reason, StopReason::Lockup);
  EXPECT_TRUE(quiet.entries().empty());
  EXPECT_GT(interrupted.entries().size(), 500U);
  for (std::uint32_t offset = 0; offset < 40; offset += 4) {
    EXPECT_EQ(interrupted.word(kSramBase + offset), quiet.word(kSramBase + offset))
        << "result word " << offset / 4;
  }
  EXPECT_EQ(quiet.word(kSramBase + 36) & 0x00C00000U, 0x00C00000U);  // rounding mode kept
}

struct TickCase {
  std::uint32_t ctrl;
  std::uint32_t load;
  Cycles period;
};

class SysTickPeriod : public ::testing::TestWithParam<TickCase> {};

// SysTick interrupts a branch to itself. The branch takes 2 cycles a turn (B and its refill) and
// an exception is taken at a turn's end, so each entry lags its tick by 0 or 1 cycle: entries
// are one period apart within a cycle, and never drift.
TEST_P(SysTickPeriod, EntriesAreOnePeriodApart) {
  const TickCase& c = GetParam();
  std::ostringstream s;
  s << "reset:\n  ldr r0, =0xE000E010\n  ldr r1, =" << c.load << "\n  str r1, [r0, #4]\n"
    << "  movs r1, #0\n  str r1, [r0, #8]\n  movs r1, #" << c.ctrl << "\n  str r1, [r0]\n"
    << "  b .\n.ltorg\nsystick:\n  ldr r0, =0x20000000\n  ldr r1, [r0]\n  adds r1, #1\n"
    << "  str r1, [r0]\n  bx lr\n";
  BareCore core(s.str());
  ASSERT_EQ(core.run(20 * c.period).reason, StopReason::TimeLimit);
  std::vector<Cycles> entered;
  for (const ExceptionEvent& event : core.events) {
    if (event.kind == ExceptionEvent::Kind::Entry)
      entered.push_back(event.at / 62'500U);
  }
  ASSERT_GE(entered.size(), 19U);
  for (std::size_t i = 1; i < entered.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(entered[i] - entered[i - 1]), static_cast<double>(c.period),
                1.0);
  }
  EXPECT_NEAR(static_cast<double>(entered.back() - entered.front()),
              static_cast<double>(c.period * (entered.size() - 1)), 1.0);
  EXPECT_EQ(core.word(kSramBase), entered.size());
}

INSTANTIATE_TEST_SUITE_P(CoreAndReferenceClock, SysTickPeriod,
                         ::testing::Values(TickCase{7, 999, 1000}, TickCase{7, 15999, 16000},
                                           TickCase{3, 99, 800}));

struct NestingCase {
  std::uint32_t systick_priority;
  bool preempts;  // SysTick, pended inside PendSV (priority 0x80), runs inside it
};

class Nesting : public ::testing::TestWithParam<NestingCase> {};

// PendSV is pended with PRIMASK set and must wait for CPSIE; inside it SysTick is pended.
TEST_P(Nesting, PrimaskHoldsOffAndPriorityDecidesPreemption) {
  const NestingCase& c = GetParam();
  std::ostringstream s;
  s << "reset:\n  ldr r0, =0xE000ED20\n  ldr r1, =" << (c.systick_priority << 24 | 0x00800000U)
    << "\n  str r1, [r0]\n  cpsid i\n  ldr r0, =0xE000ED04\n  ldr r1, =0x10000000\n"
    << "  str r1, [r0]\n  isb\n  ldr r4, =0x20000000\n  movs r1, #1\n  str r1, [r4]\n"
    << "  nop\n  nop\n  cpsie i\n  movs r1, #2\n  str r1, [r4]\n  cpsid i\n  b .\n.ltorg\n"
    << "pendsv:\n  ldr r0, =0x20000000\n  ldr r1, [r0]\n  str r1, [r0, #4]\n"
    << "  ldr r2, =0xE000ED04\n  ldr r3, =0x04000000\n  str r3, [r2]\n  isb\n  nop\n"
    << "  ldr r1, [r0, #8]\n  str r1, [r0, #12]\n  bx lr\n"
    << "systick:\n  ldr r0, =0x20000000\n  ldr r1, [r0, #8]\n  adds r1, #1\n  str r1, [r0, #8]\n"
    << "  str lr, [r0, #16]\n  bx lr\n";
  BareCore core(s.str());
  ASSERT_EQ(core.run().reason, StopReason::Lockup);
  EXPECT_EQ(core.word(0x20000004), 1U);  // PendSV waited for CPSIE
  EXPECT_EQ(core.word(0x2000000C), c.preempts ? 1U : 0U);
  EXPECT_EQ(core.word(0x20000008), 1U);  // SysTick ran once either way
  EXPECT_EQ(core.word(0x20000010), c.preempts ? 0xFFFFFFF1U : 0xFFFFFFF9U);
  EXPECT_EQ(core.word(0x20000000), 2U);
  EXPECT_EQ(core.entries(), (std::vector<int>{kExceptionPendSv, kExceptionSysTick}));
}

INSTANTIATE_TEST_SUITE_P(Priorities, Nesting,
                         ::testing::Values(NestingCase{0x40, true}, NestingCase{0x80, false},
                                           NestingCase{0xC0, false}));

TEST(StackWatermark, FollowsTheDeepestPush) {
  BareCore core(std::string("reset:\n") + kEnableFpu + R"(
  bl deep
  cpsid i
  b .
.ltorg
deep:
  push {r4-r11, lr}
  sub sp, #256
  bl leaf
  add sp, #256
  pop {r4-r11, pc}
leaf:
  vpush {s16-s23}
  vpop {s16-s23}
  bx lr
)");
  ASSERT_EQ(core.run().reason, StopReason::Lockup);
  EXPECT_TRUE(core.events.empty());
  EXPECT_EQ(core.cpu.counts().lowest_stack_pointer, kInitialSp - 36 - 256 - 32);
}

}  // namespace
}  // namespace quarvel::sim::testing

namespace quarvel::sim::testing {
namespace {

// SysTick interrupting every 1000 cycles (LOAD 999, processor clock).
constexpr const char* kSysTickEvery1000Cycles = R"(
  ldr r0, =0xE000E010
  ldr r1, =999
  str r1, [r0, #4]
  movs r1, #0
  str r1, [r0, #8]
  movs r1, #7
  str r1, [r0]
)";

// WFI lets time pass to the next SysTick without retiring instructions; so does WFE without an
// event, while a WFE after SEV (which sets the event register) and YIELD complete at once.
TEST(Sleep, WfiAndWfeWaitForTheNextInterruptAndSevAndYieldPassThrough) {
  BareCore core(std::string("reset:\n") + kSysTickEvery1000Cycles + R"(
  movs r4, #0
1:
  wfi
  adds r4, #1
  cmp r4, #5
  bne 1b
  sev
  wfe
  yield
  ldr r0, =0x20000000
  str r4, [r0]
  wfe
  str r4, [r0, #4]
  cpsid i
  b .
.ltorg
systick:
  bx lr
)");
  const RunOutcome outcome = core.run();
  ASSERT_EQ(outcome.reason, StopReason::Lockup) << outcome.detail;
  EXPECT_EQ(core.word(kSramBase), 5U);
  EXPECT_EQ(core.word(kSramBase + 4), 5U);
  EXPECT_EQ(core.entries(), std::vector<int>(6, kExceptionSysTick));  // the last WFE waited
  EXPECT_GE(core.timeline.now(), 5000U);
  EXPECT_LT(core.cpu.counts().instructions, 100U);
}

TEST(Sleep, WfeWakesOnlyForAnInterruptThatCanPreemptAsTheMasksStand) {
  // SysTick every 1000 cycles, PRIMASK set: WFI would wake, WFE sleeps on to the time limit.
  BareCore core(std::string("reset:\n  cpsid i\n") + kSysTickEvery1000Cycles + R"(
  wfe
  movs r4, #1
  b .
systick:
  bx lr
)");
  const RunOutcome outcome = core.run(100'000);
  EXPECT_EQ(outcome.reason, StopReason::TimeLimit) << outcome.detail;
  EXPECT_TRUE(core.entries().empty());
  EXPECT_LT(core.cpu.counts().instructions, 20U);
}

TEST(Sleep, SleepOnExitSleepsAfterEveryHandlerInsteadOfReturningToThreadMode) {
  // SysTick every 1000 cycles; the handler counts at 0x20000000, thread mode at 0x20000004.
  const std::string sleep_on_exit = "  ldr r0, =0xE000ED10\n  movs r1, #2\n  str r1, [r0]\n";
  BareCore core("reset:\n" + sleep_on_exit + kSysTickEvery1000Cycles + R"(
  ldr r4, =0x20000000
1:
  ldr r5, [r4, #4]
  adds r5, #1
  str r5, [r4, #4]
  b 1b
systick:
  ldr r2, =0x20000000
  ldr r3, [r2]
  adds r3, #1
  str r3, [r2]
  bx lr
)");
  ASSERT_EQ(core.run(10'500).reason, StopReason::TimeLimit);
  EXPECT_EQ(core.word(kSramBase), 10U);
  const std::uint32_t thread_turns = core.word(kSramBase + 4);
  EXPECT_GT(thread_turns, 0U);  // before the first tick
  ASSERT_EQ(core.run(20'500).reason, StopReason::TimeLimit);
  EXPECT_EQ(core.word(kSramBase), 20U);
  EXPECT_EQ(core.word(kSramBase + 4), thread_turns);  // thread mode never ran again
}

TEST(Sleep, WfiWithNothingToWakeItIsALockup) {
  BareCore core("reset:\n  nop\n  wfi\n  b reset\n");
  const RunOutcome outcome = core.run();
  EXPECT_EQ(outcome.reason, StopReason::Lockup);
  EXPECT_NE(outcome.detail.find("WFI"), std::string::npos) << outcome.detail;
}

// The table copied to SRAM with PendSV redirected; VTOR points at the copy.
TEST(VectorTable, IsFetchedThroughVtor) {
  BareCore core(R"(
reset:
  ldr r0, =0x08000000
  ldr r1, =0x20001000
  movs r2, #16
1:
  ldr r3, [r0], #4
  str r3, [r1], #4
  subs r2, #1
  bne 1b
  ldr r1, =0x20001000
  ldr r3, =relocated
  str r3, [r1, #56]
  ldr r0, =0xE000ED08
  str r1, [r0]
  dsb
  isb
  ldr r0, =0xE000ED04
  ldr r1, =0x10000000
  str r1, [r0]
  isb
  cpsid i
  b .
.ltorg
pendsv:
  movs r1, #1
  b record
.thumb_func
relocated:
  movs r1, #2
record:
  ldr r0, =0x20000000
  str r1, [r0]
  bx lr
)");
  ASSERT_EQ(core.run().reason, StopReason::Lockup);
  EXPECT_EQ(core.word(kSramBase), 2U);
  EXPECT_EQ(core.word(0xE000ED08), 0x20001000U);
  EXPECT_TRUE(core.diagnostics.errors().empty());
}

}  // namespace
}  // namespace quarvel::sim::testing
