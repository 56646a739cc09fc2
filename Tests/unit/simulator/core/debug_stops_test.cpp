// Debugger stops: breakpoints (at a block's start and inside one) and steps halt the core at an
// instruction boundary, and a run with stops has the same time, counts and exceptions as one
// without.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "benches/core_program.h"

namespace quarvel::sim::testing {
namespace {

// Loads that pipeline, an IT block, a literal, a divide whose dividend the block computes, a
// call, and SysTick interrupting every 97 cycles; then a lockup with PRIMASK set.
constexpr std::string_view kWorkload = R"(
reset:
  ldr r0, =0xE000E010
  movs r1, #96
  str r1, [r0, #4]
  movs r1, #7
  str r1, [r0]
  ldr r4, =0x20000000
  movs r5, #40
loop:
  ldr r1, [r4]
  ldr r2, [r4, #4]
  adds r3, r1, r2
  cmp r3, #9
  ite gt
  subgt r3, r3, #9
  addle r3, r3, #1
  udiv r6, r3, r5
  str r3, [r4]
  str r6, [r4, #4]
inner:
  bl bump
  subs r5, #1
  bne loop
  cpsid i
  b .
bump:
  ldr r7, =0x12345
  add r7, r7, r5
  str r7, [r4, #8]
  bx lr
systick:
  ldr r0, [r4, #12]
  adds r0, #1
  str r0, [r4, #12]
  bx lr
)";

struct Trace {
  Cycles cycles;
  std::uint64_t instructions;
  std::vector<std::pair<int, Picoseconds>> exceptions;
  std::uint32_t result;
  bool operator==(const Trace&) const = default;
};

Trace trace_of(const BareCore& core) {
  Trace trace{core.timeline.now(), core.cpu.counts().instructions, {}, core.word(0x2000000C)};
  for (const ExceptionEvent& event : core.events) {
    trace.exceptions.emplace_back(event.number, event.at);
  }
  return trace;
}

// Code starts at 0x08000050, after the vector table.
std::uint32_t code_address(std::uint32_t offset) {
  return kFlashBase + 0x50U + offset;
}

TEST(DebugStops, BreakpointsAndStepsLeaveTimeCountsAndExceptionsAsWithout) {
  BareCore plain(kWorkload);
  ASSERT_EQ(plain.run().reason, StopReason::Lockup);

  BareCore stopped(kWorkload);
  // The divide (inside the first block, which runs on from reset into `loop`, and inside the
  // loop's) and the store in `bump`.
  const std::vector<std::uint32_t> breakpoints = {code_address(0x1E), code_address(0x38)};
  for (const std::uint32_t at : breakpoints) {
    stopped.cpu.debug_stops().set_breakpoint(at, true);
  }
  int hits = 0;
  RunOutcome outcome{};
  while ((outcome = stopped.run()).reason == StopReason::Breakpoint) {
    ++hits;
    EXPECT_EQ(stopped.cpu.pc(), outcome.pc);
    // As a debugger continues: off the breakpoint by one step, a few more steps, then on.
    stopped.cpu.debug_stops().set_breakpoint(outcome.pc, false);
    ASSERT_EQ(stopped.cpu.step(1 + hits % 5, 10'000'000).reason, StopReason::Stepped);
    stopped.cpu.debug_stops().set_breakpoint(outcome.pc, true);
  }
  EXPECT_EQ(outcome.reason, StopReason::Lockup);
  EXPECT_EQ(hits, 80);  // two a turn, 40 turns
  EXPECT_EQ(trace_of(stopped), trace_of(plain));
  EXPECT_GT(plain.events.size(), 20U);
}

// A step is one instruction as the engine counts them: an IT instruction and the instructions
// whose condition fails run with the next one.
TEST(DebugStops, StepsRunOneInstructionAtATime) {
  BareCore core(kWorkload);
  int longer = 0;
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t before = core.cpu.counts().instructions;
    const std::uint32_t pc = core.cpu.pc();
    ASSERT_EQ(core.cpu.step(1, 10'000'000).reason, StopReason::Stepped);
    const std::uint64_t ran = core.cpu.counts().instructions - before;
    EXPECT_GE(ran, 1U) << std::hex << pc;
    EXPECT_LE(ran, 4U) << std::hex << pc;  // at most an IT and two failed conditions
    EXPECT_NE(core.cpu.pc(), pc);
    longer += ran > 1 ? 1 : 0;
  }
  EXPECT_GT(longer, 0) << "the IT blocks ran in steps of their own";
  ASSERT_EQ(core.cpu.step(1'000'000, 10'000'000).reason, StopReason::Lockup);
  BareCore plain(kWorkload);
  ASSERT_EQ(plain.run().reason, StopReason::Lockup);
  EXPECT_EQ(trace_of(core), trace_of(plain));
}

// `bump` writes 0x20000008 once a turn, the SysTick handler reads and writes 0x2000000C.
TEST(DebugStops, WatchpointsStopAfterTheAccessAndLeaveTheRunAsWithout) {
  BareCore plain(kWorkload);
  ASSERT_EQ(plain.run().reason, StopReason::Lockup);

  BareCore watched(kWorkload);
  watched.cpu.debug_stops().set_watchpoint(0x20000008U, 4, WatchKind::Write, true);
  watched.cpu.debug_stops().set_watchpoint(0x2000000CU, 4, WatchKind::Read, true);
  int writes = 0;
  int reads = 0;
  RunOutcome outcome{};
  while ((outcome = watched.run()).reason == StopReason::Watchpoint) {
    const std::optional<WatchHit> hit = watched.cpu.debug_stops().last_watch_hit();
    ASSERT_TRUE(hit.has_value());
    if (hit->kind == WatchKind::Write) {
      EXPECT_EQ(hit->address, 0x20000008U);
      EXPECT_EQ(watched.word(0x20000008U),
                0x12345U + watched.cpu.read_register(sim::core_register(5)))
          << "the store has run";
      ++writes;
    } else {
      EXPECT_EQ(hit->address, 0x2000000CU);
      ++reads;
    }
  }
  EXPECT_EQ(outcome.reason, StopReason::Lockup);
  EXPECT_EQ(writes, 40);
  EXPECT_EQ(reads, static_cast<int>(plain.events.size() / 2));
  EXPECT_EQ(trace_of(watched), trace_of(plain));
}

// A watchpoint set once the code that makes the access has run (and was translated without a
// check) still sees the access; so does each of many set one after another.
TEST(DebugStops, AWatchpointSetLaterSeesCodeThatRanBefore) {
  BareCore core(kWorkload);
  ASSERT_EQ(core.run(400).reason, StopReason::TimeLimit) << "bump ran before";
  const std::uint64_t writes_before = core.word(0x20000008U);
  for (std::uint32_t unused = 0; unused < 64; ++unused) {
    core.cpu.debug_stops().set_watchpoint(0x20001000U + 4 * unused, 4, WatchKind::Access, true);
  }
  core.cpu.debug_stops().set_watchpoint(0x20000008U, 4, WatchKind::Write, true);
  ASSERT_EQ(core.run().reason, StopReason::Watchpoint);
  ASSERT_TRUE(core.cpu.debug_stops().last_watch_hit().has_value());
  EXPECT_EQ(core.cpu.debug_stops().last_watch_hit()->address, 0x20000008U);
  EXPECT_NE(core.word(0x20000008U), writes_before) << "the write has run";
}

TEST(DebugStops, ABreakpointStopsBeforeItsInstructionRuns) {
  BareCore core(kWorkload);
  const std::uint32_t second_load = code_address(0x12);  // ldr r2, [r4, #4] in `loop`
  core.cpu.debug_stops().set_breakpoint(second_load, true);
  ASSERT_EQ(core.run().reason, StopReason::Breakpoint);
  EXPECT_EQ(core.cpu.pc(), second_load);
  core.cpu.write_register(sim::core_register(2), 0xDEADBEEFU);
  core.cpu.debug_stops().set_breakpoint(second_load, false);
  ASSERT_EQ(core.cpu.step(1, 10'000'000).reason, StopReason::Stepped);
  EXPECT_EQ(core.cpu.read_register(sim::core_register(2)), 0U) << "the load ran after the stop";
  EXPECT_EQ(core.cpu.pc(), second_load + 2);
}

}  // namespace
}  // namespace quarvel::sim::testing
