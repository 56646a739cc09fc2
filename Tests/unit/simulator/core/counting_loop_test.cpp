// Counting-loop skip: the analyser accepts a block that branches back to itself and only
// advances one counter, and refuses every other shape; skippable_turns never counts a turn that
// leaves the loop or wraps a compared or stored value; and a run with the skip is the same as
// one without (time, instructions, memory, registers at exit and at each interrupt, exceptions,
// program-counter watches).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "benches/core_program.h"
#include "core/counting_loop.h"

namespace quarvel::sim::testing {
namespace {

constexpr std::uint32_t kCodeAddress = 0x08000000U;  // where assemble_code links

std::string signed_offset(std::uint32_t offset) {
  const auto value = static_cast<std::int32_t>(offset);
  std::string text = value < 0 ? "" : "+";
  return text += std::to_string(value);
}

std::string slot_name(const LoopSlot& slot) {
  return "[r" + std::to_string(slot.base) + signed_offset(slot.offset) +
         "]:" + std::to_string(slot.size);
}

constexpr const char* kConditionNames[] = {"always", "eq", "ne", "hs", "lo", "hi",
                                           "ls",     "ge", "lt", "gt", "le"};

// "refused", or "<counter> step <n> while <compare offset> <condition> <bound>".
std::string describe(const std::optional<CountingLoop>& loop) {
  if (!loop) {
    return "refused";
  }
  std::ostringstream out;
  if (loop->counter_in_memory) {
    out << slot_name(loop->slots.at(loop->counter)) << (loop->counter_sign_extends ? "s" : "");
  } else {
    out << "r" << int{loop->counter};
  }
  out << " step " << static_cast<std::int32_t>(loop->step) << " while "
      << signed_offset(loop->compare_offset) << " "
      << kConditionNames[static_cast<int>(loop->condition)] << " ";
  switch (loop->bound.source) {
    case LoopInvariant::Source::Constant:
      out << "#" << static_cast<std::int32_t>(loop->bound.offset);
      break;
    case LoopInvariant::Source::Register:
      out << "r" << int{loop->bound.index} << signed_offset(loop->bound.offset);
      break;
    case LoopInvariant::Source::Slot:
      out << slot_name(loop->slots.at(loop->bound.index)) << signed_offset(loop->bound.offset);
      break;
  }
  out << (loop->zero_only ? " (Z only)" : "");
  return out.str();
}

std::optional<CountingLoop> analyse(const char* code) {
  const std::vector<std::uint8_t> bytes = assemble_code(code);
  return analyse_counting_loop(bytes, kCodeAddress);
}

TEST(CountingLoop, AnalyserAcceptsOnlyLoopsThatAdvanceOneCounter) {
  const struct {
    const char* name;
    const char* code;  // the block: from its first instruction to the branch back
    const char* loop;  // describe() of the analysis
  } cases[] = {
      // Accepted. SUBS and CMP compare the value before the subtraction with the operand; an
      // addition's flags (ADDS) only tell whether the sum is 0, so whether the counter equals
      // minus the addend.
      {"volatile int delay loop, i in a stack slot",
       "1: ldr r3, [sp, #4]\n adds r3, #1\n str r3, [sp, #4]\n ldr r3, [sp, #4]\n cmp r3, r2\n"
       " ble 1b",
       "[r13+4]:4 step 1 while +1 le r2+0"},
      {"delay loop also storing i << 8 to another slot",
       "1: ldr r3, [sp, #4]\n adds r3, #1\n str r3, [sp, #4]\n lsls r1, r3, #8\n str r1, [sp]\n"
       " ldr r3, [sp, #4]\n cmp r3, r2\n ble 1b",
       "[r13+4]:4 step 1 while +1 le r2+0"},
      {"register count-down", "1: subs r0, #1\n bne 1b", "r0 step -1 while +0 ne #1"},
      {"count-up with the bound on the compare's left (swapped)",
       "1: adds r0, #4\n cmp r5, r0\n bhi 1b", "r0 step 4 while +4 lo r5+0"},
      {"count-up tested by the addition's Z", "1: adds r0, #1\n bne 1b",
       "r0 step 1 while +0 ne #-1 (Z only)"},
      {"byte counter in RAM",
       "1: ldrb r1, [r4, #2]\n adds r1, #1\n strb r1, [r4, #2]\n cmp r1, #200\n bne 1b",
       "[r4+2]:1 step 1 while +1 ne #200"},
      {"32-bit forms: ldr.w, add.w, str.w, cmp.w, blt.w",
       "1: ldr.w r3, [sp, #8]\n add.w r3, r3, #16\n str.w r3, [sp, #8]\n cmp.w r3, #4096\n"
       " blt.w 1b",
       "[r13+8]:4 step 16 while +16 lt #4096"},
      {"sign-extended halfword at a negative offset",
       "1: ldrsh.w r1, [r4, #-2]\n subs r1, #1\n strh.w r1, [r4, #-2]\n cmp r1, #0\n bgt 1b",
       "[r4-2]:2s step -1 while -1 gt #0"},
      {"bound loaded from a word the loop does not write",
       "1: ldr r1, [r6]\n adds r0, #1\n cmp r0, r1\n bne 1b", "r0 step 1 while +1 ne [r6+0]:4+0"},
      // Tested at the top: the turn goes on while the exit branch is not taken.
      {"tested at the top: exit branch, then the block that branches back",
       "1: ldr r3, [sp, #4]\n cmp r3, r2\n bgt 2f\n adds r3, #1\n str r3, [sp, #4]\n b 1b\n2:",
       "[r13+4]:4 step 1 while +0 le r2+0"},
      {"tested at the top by a 32-bit exit branch",
       "1: ldr r3, [sp, #4]\n cmp r3, r2\n bhi.w 2f\n adds r3, #1\n str r3, [sp, #4]\n b 1b\n2:",
       "[r13+4]:4 step 1 while +0 ls r2+0"},
      // Refused.
      {"accumulator carried from turn to turn",
       "1: ldr r3, [sp, #4]\n adds r4, r3\n adds r3, #1\n str r3, [sp, #4]\n cmp r3, r2\n"
       " ble 1b",
       "refused"},
      {"array walk: loads through the counter",
       "1: ldr r1, [r0]\n adds r0, #4\n cmp r0, r2\n bne 1b", "refused"},
      {"memset: stores through the counter", "1: str r3, [r0]\n adds r0, #4\n cmp r0, r2\n bne 1b",
       "refused"},
      {"store through a pointer the loop loads",
       "1: ldr r1, [sp]\n str r0, [r1]\n subs r0, #1\n bne 1b", "refused"},
      {"IT block", "1: adds r0, #1\n cmp r0, r2\n it lt\n movlt r1, r0\n blt 1b", "refused"},
      {"load relative to PC", "1: ldr r1, [pc, #4]\n subs r0, #1\n bne 1b", "refused"},
      {"branch back not the last instruction", "1: subs r0, #1\n bne 1b\n nop", "refused"},
      {"branch to another place than the block's start", "nop\n1: subs r0, #1\n bne 1b", "refused"},
      {"flags from MOVS, not a compare",
       "1: ldr r3, [sp, #4]\n adds r3, #1\n str r3, [sp, #4]\n movs r1, r3\n beq 1b", "refused"},
      {"flags from before the turn", "1: add.w r0, r0, #1\n str r0, [sp]\n bne 1b", "refused"},
      {"an addition's flags tested for order", "1: adds r0, #1\n bcc 1b", "refused"},
      {"ADC reads the carry", "1: adcs r1, r2\n subs r0, #1\n bne 1b", "refused"},
      {"RRX reads the carry", "1: rrx r1, r2\n adds r0, #1\n cmp r0, r2\n blt 1b", "refused"},
      {"two ways out", "1: subs r0, #1\n beq 2f\n cmp r0, r5\n bne 1b\n2:", "refused"},
      {"a branch within the loop", "1: adds r0, #1\n cmp r0, #5\n beq 3f\n nop\n3: b 1b",
       "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(analyse(c.code)), c.loop);
  }
}

// A loop for skippable_turns: only the condition, step, compare offset and ranges matter.
CountingLoop counting(LoopCondition condition, std::int32_t step, std::int32_t compare_offset,
                      std::vector<LoopRange> ranges = {}) {
  CountingLoop loop;
  loop.condition = condition;
  loop.step = static_cast<std::uint32_t>(step);
  loop.compare_offset = static_cast<std::uint32_t>(compare_offset);
  loop.ranges = std::move(ranges);
  return loop;
}

// Turn j starts with the counter at c + j * step and continues the loop while the condition
// holds of c + j * step + compare offset against the bound; n turns may be skipped when turns
// 0 .. n - 1 continue and no compared or ranged value wraps up to turn n, which runs for real.
TEST(CountingLoop, SkippableTurnsStopAtTheExitAndBeforeAnyWrap) {
  using C = LoopCondition;
  constexpr std::uint64_t kMany = std::uint64_t{1} << 40;
  constexpr std::uint32_t kIntMax = std::numeric_limits<std::int32_t>::max();
  const LoopRange byte_after_increment{1, false, 0, 255};
  const struct {
    const char* name;
    CountingLoop loop;
    std::uint32_t counter;
    std::uint32_t bound;
    std::uint64_t most;
    std::uint64_t turns;
  } cases[] = {
      {"lt up to the bound: 0 .. 9 continue", counting(C::Lt, 1, 0), 0, 10, kMany, 10},
      {"most limits", counting(C::Lt, 1, 0), 0, 10, 3, 3},
      {"lt from a negative counter: -5 .. 9", counting(C::Lt, 1, 0), 0U - 5U, 10, kMany, 15},
      {"lo reads -5 as above 10: none", counting(C::Lo, 1, 0), 0U - 5U, 10, kMany, 0},
      {"lo across the signed wrap: 0x7ffffffe .. 0x80000004", counting(C::Lo, 1, 0), 0x7FFFFFFEU,
       0x80000005U, kMany, 7},
      {"lt reads that bound as negative: none", counting(C::Lt, 1, 0), 0x7FFFFFFEU, 0x80000005U,
       kMany, 0},
      {"ge counting up stops before the signed wrap, turn 15 at INT32_MAX", counting(C::Ge, 1, 0),
       kIntMax - 15U, 0, kMany, 15},
      {"hs counting down stops before the unsigned wrap, turn 3 at 0", counting(C::Hs, -1, 0), 3, 0,
       kMany, 3},
      {"ne reached exactly: i + 1 meets 100 at turn 99", counting(C::Ne, 1, 1), 0, 100, kMany, 99},
      {"ne never reached (odd values, even bound): up to 0xffffffff", counting(C::Ne, 2, 0), 1, 100,
       kMany, (0xFFFFFFFFU - 1U) / 2U},
      {"ne never reached, most limits", counting(C::Ne, 2, 0), 1, 100, 1000, 1000},
      {"ne across the unsigned wrap meets the bound in the signed reading", counting(C::Ne, 1, 0),
       0U - 16U, 0, kMany, 16},
      {"step -1 (subs; bne): 10 .. 2 continue", counting(C::Ne, -1, 0), 10, 1, kMany, 9},
      {"step -1 from 0 (subs; bne) runs to INT32_MIN, never crossing 1", counting(C::Ne, -1, 0), 0,
       1, kMany, std::uint64_t{1} << 31},
      {"gt counting down: i - 1 > 0 for i = 10 .. 2", counting(C::Gt, -1, -1), 10, 0, kMany, 9},
      {"eq holds for one turn", counting(C::Eq, 1, 0), 5, 5, kMany, 1},
      {"eq does not hold", counting(C::Eq, 1, 0), 4, 5, kMany, 0},
      {"always: up to the range's end, i + 1 = 255 at turn 154",
       counting(C::Always, 1, 0, {byte_after_increment}), 100, 0, kMany, 154},
      {"a range already broken: none", counting(C::Always, 1, 0, {byte_after_increment}), 255, 0,
       kMany, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(skippable_turns(c.loop, c.counter, c.bound, c.most), c.turns);
  }
}

// A byte counted up to 100 from 250 wraps through 255 to 0 as it is stored: the skip stops where
// the stored byte would wrap, and counts again from 0.
TEST(CountingLoop, ByteCounterIsNeverSkippedAcrossItsWrap) {
  const std::optional<CountingLoop> loop =
      analyse("1: ldrb r1, [r4]\n adds r1, #1\n strb r1, [r4]\n cmp r1, #100\n bne 1b");
  ASSERT_TRUE(loop);
  const struct {
    std::uint32_t counter;
    std::uint64_t turns;
  } cases[] = {
      {250, 4},  // turns from 250 .. 253 continue; turn 4 stores 255
      {254, 0},  // this turn stores 255, the last byte value
      {255, 0},  // this turn stores 0 (256 compared with 100)
      {0, 99},   // 0 .. 98 continue; turn 99 stores 100 and leaves
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counter);
    EXPECT_EQ(skippable_turns(*loop, c.counter, 100, 1'000'000), c.turns);
  }
}

// --- Whole runs, skip on and off ----------------------------------------------------------------

// RAM the programs use: the SysTick handler's tick count and log, the registers saved at the
// end, data for the loops, and the top of the stack.
constexpr std::uint32_t kTicks = 0x20000000U;
constexpr struct {
  std::uint32_t start;
  std::uint32_t size;
} kCompared[] = {
    {kTicks, 0x8000U}, {0x20008000U, 0x20U}, {0x20009000U, 0x10U}, {0x20017F00U, 0x100U}};

// Starts SysTick with a tick every `period` cycles.
std::string systick_every(int period) {
  return "  ldr r0, =0xE000E010\n  ldr r1, =" + std::to_string(period - 1) +
         "\n  str r1, [r0, #4]\n  movs r1, #7\n  str r1, [r0]\n";
}

// Saves r0-r6 and the flags at 0x20008000, stops SysTick so that the final spin ends the run.
// The handler counts ticks at kTicks and logs each in 64 bytes from kTicks + 64: the
// interrupted code's r0-r3, r12, lr, pc, xPSR, and its [sp] and [sp, #4].
constexpr const char* kExitAndHandler = R"(
  ldr r7, =0x20008000
  stm r7!, {r0-r6}
  mrs r0, apsr
  str r0, [r7]
  ldr r0, =0xE000E010
  movs r1, #0
  str r1, [r0]
  b .
systick:
  push {r4-r7}
  ldr r0, =0x20000000
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  lsls r1, r1, #6
  add r0, r1
  add r1, sp, #16
  ldm r1!, {r2-r7}
  stm r0!, {r2-r7}
  ldm r1!, {r2-r5}
  stm r0!, {r2-r5}
  pop {r4-r7}
  bx lr
)";

// Code starts after the 20-word vector table; `.org` places the loop and its exit at known
// addresses for the watches.
constexpr std::uint32_t kLoopStart = 0x08000050U + 0x40U;
constexpr std::uint32_t kLoopExit = 0x08000050U + 0x80U;

// `volatile int i; for (i = 0; i <= last; ++i) x = i << 8;` as GCC builds it at -O0: i in
// [sp, #4], x in [sp]. `placed` puts the loop at kLoopStart and its exit at kLoopExit.
std::string delay_loop(int last, bool placed = false) {
  return "  movs r3, #0\n  str r3, [sp, #4]\n  ldr r2, =" + std::to_string(last) + "\n  b 2f\n" +
         (placed ? ".org 0x40\n" : "") + R"(1:
  ldr r3, [sp, #4]
  adds r3, #1
  str r3, [sp, #4]
  lsls r1, r3, #8
  str r1, [sp]
2:
  ldr r3, [sp, #4]
  cmp r3, r2
  ble 1b
)" + (placed ? "  b 3f\n.org 0x80\n3:\n" : "");
}

// The same tested at the top: `for (i = 0; i <= last; ++i) {}` with the test before the body,
// two blocks a turn. `placed` puts the test at kLoopStart and the body at kLoopBody.
constexpr std::uint32_t kLoopBody = kLoopStart + 6;
std::string top_tested_loop(int last, bool placed = false) {
  return "  movs r3, #0\n  str r3, [sp, #4]\n  ldr r2, =" + std::to_string(last) + "\n" +
         (placed ? "  b 1f\n.org 0x40\n" : "") + R"(1:
  ldr r3, [sp, #4]
  cmp r3, r2
  bgt 2f
  adds r3, #1
  str r3, [sp, #4]
  b 1b
2:
)";
}

// `setup` and `loop` run with SP at 0x20017FF8: [sp] and [sp, #4] are the loops' stack slots.
std::string program(const std::string& setup, const std::string& loop) {
  return "reset:\n  sub sp, #8\n" + setup + loop + kExitAndHandler;
}

struct Hit {
  std::uint64_t retired;
  Cycles cycle;
  bool operator==(const Hit&) const = default;
};

struct RunResult {
  RunOutcome outcome;
  Cycles now;
  std::uint64_t instructions;
  std::uint64_t skipped;
  std::vector<std::uint32_t> memory;  // the words of kCompared, in order
  std::vector<std::string> exceptions;
  std::vector<Hit> hits;
};

RunResult run(const std::string& body, Cycles limit, std::optional<std::uint32_t> watch,
              bool skip) {
  BareCore core(body);
  core.cpu.set_skip_counting_loops(skip);
  RunResult result{};
  if (watch) {
    core.cpu.pc_watches().add(*watch, [&result](std::uint64_t retired, Cycles cycle) {
      result.hits.push_back({retired, cycle});
    });
  }
  result.outcome = core.run(limit);
  result.now = core.timeline.now();
  result.instructions = core.cpu.counts().instructions;
  result.skipped = core.cpu.counts().skipped;
  for (const auto& region : kCompared) {
    for (std::uint32_t at = region.start; at < region.start + region.size; at += 4) {
      result.memory.push_back(core.word(at));
    }
  }
  for (const ExceptionEvent& e : core.events) {
    result.exceptions.push_back(std::to_string(static_cast<int>(e.kind)) + " " +
                                std::to_string(e.number) + " " + std::to_string(e.pc) + " " +
                                std::to_string(e.at));
  }
  return result;
}

// The first word that differs, as "address: with skip / without"; empty when none does.
std::string first_difference(const std::vector<std::uint32_t>& with,
                             const std::vector<std::uint32_t>& without) {
  std::size_t index = 0;
  for (const auto& region : kCompared) {
    for (std::uint32_t at = region.start; at < region.start + region.size; at += 4, ++index) {
      if (with.at(index) != without.at(index)) {
        std::ostringstream out;
        out << std::hex << "0x" << at << ": 0x" << with[index] << " / 0x" << without[index];
        return out.str();
      }
    }
  }
  return "";
}

// The engine's pages are 1 KiB and its blocks end at a page's end: `kAcrossPages` puts the
// next instruction in the last halfword before kPageBoundary.
constexpr std::uint32_t kPageBoundary = 0x08000400U;
const std::string kAcrossPages = ".org 0x3AE\n";

TEST(CountingLoop, RunIsTheSameWithAndWithoutTheSkip) {
  const std::string ticks = systick_every(1499);
  const std::string stack_counter = "  movs r3, #0\n  str r3, [sp, #4]\n";
  const struct {
    const char* name;
    std::string body;
    bool skips;  // instructions are skipped
    bool ticks;  // SysTick interrupts the loop
    StopReason ends = StopReason::Lockup;
    Cycles limit = 2'000'000;
    std::optional<std::uint32_t> watch = std::nullopt;
    std::size_t hits = 0;  // reports of the watch
  } cases[] = {
      {"delay loop over before the first tick", program(systick_every(0x1000000), delay_loop(4999)),
       true, false},
      {"delay loop with SysTick ticks inside it", program(ticks, delay_loop(14999)), true, true},
      {"run's time limit inside the delay loop", program("", delay_loop(14999)), true, false,
       StopReason::TimeLimit, 30'001},
      {"register count-down with ticks",
       program(ticks, "  ldr r0, =40000\n1:\n  subs r0, #1\n  bne 1b\n"), true, true},
      {"32-bit forms with ticks",
       program(ticks + stack_counter + "  movw r2, #60000\n",
               "1:\n  ldr.w r3, [sp, #4]\n  add.w r3, r3, #3\n  str.w r3, [sp, #4]\n"
               "  cmp.w r3, r2\n  blt.w 1b\n"),
       true, true},
      {"sign-extended halfword counting down with ticks",
       program(ticks + "  ldr r4, =0x20009008\n  ldr r1, =30000\n  strh r1, [r4, #-2]\n",
               "1:\n  ldrsh.w r1, [r4, #-2]\n  subs r1, #1\n  strh.w r1, [r4, #-2]\n"
               "  cmp r1, #0\n  bgt 1b\n"),
       true, true},
      {"byte counter wrapping from 250 through 0 to 100",
       program("  ldr r4, =0x20009000\n  movs r1, #250\n  strb r1, [r4, #2]\n",
               "1:\n  ldrb r1, [r4, #2]\n  adds r1, #1\n  strb r1, [r4, #2]\n  cmp r1, #100\n"
               "  bne 1b\n"),
       true, false},
      {"register counter crossing the signed and the unsigned wrap",
       program("  ldr r0, =0x7FF00000\n  ldr r5, =0x00100000\n",
               "1:\n  add.w r0, r0, #0x100000\n  cmp r0, r5\n  bne 1b\n"),
       true, false},
      {"watch at the loop's start: every turn reported, none skipped",
       program("", delay_loop(999, true)), false, false, StopReason::Lockup, 2'000'000, kLoopStart,
       1000},
      {"watch at the loop's exit", program("", delay_loop(999, true)), true, false,
       StopReason::Lockup, 2'000'000, kLoopExit, 1},
      {"tested at the top, with ticks", program(ticks, top_tested_loop(14999)), true, true},
      {"tested at the top, watch at the body: every turn reported, none skipped",
       program("", top_tested_loop(999, true)), false, false, StopReason::Lockup, 2'000'000,
       kLoopBody, 1000},
      {"count-down split by a page boundary (the engine's blocks end there), with ticks",
       program(ticks + "  ldr r0, =40000\n", kAcrossPages + "1:\n  subs r0, #1\n  bne 1b\n"), true,
       true},
      {"tested at the top and split by a page boundary: three blocks a turn, with ticks",
       program(ticks + stack_counter + "  ldr r2, =14999\n  b 1f\n",
               ".org 0x3A8\n1:\n  ldr r3, [sp, #4]\n  cmp r3, r2\n  bgt 2f\n  adds r3, #1\n"
               "  str r3, [sp, #4]\n  b 1b\n2:\n"),
       true, true},
      {"split by a page boundary, watch at the second page: every turn reported, none skipped",
       program("  ldr r0, =1000\n", kAcrossPages + "1:\n  subs r0, #1\n  bne 1b\n"), false, false,
       StopReason::Lockup, 2'000'000, kPageBoundary, 1000},
      {"refused: an accumulator",
       program(stack_counter + "  ldr r2, =4999\n",
               "1:\n  ldr r3, [sp, #4]\n  adds r4, r3\n  adds r3, #1\n  str r3, [sp, #4]\n"
               "  cmp r3, r2\n  ble 1b\n"),
       false, false},
      {"refused: the counter doubled through another register pointing at it",
       program(stack_counter + "  mov r4, sp\n  ldr r2, =100000\n",
               "1:\n  ldr r3, [sp, #4]\n  adds r3, #1\n  str r3, [sp, #4]\n  lsls r1, r3, #1\n"
               "  str r1, [r4, #4]\n  ldr r3, [sp, #4]\n  cmp r3, r2\n  ble 1b\n"),
       false, false},
      {"refused: the bound is SysTick's current value, a device register",
       program("  ldr r6, =0xE000E018\n  ldr r0, =0xE000E010\n  ldr r1, =0xFFFF\n"
               "  str r1, [r0, #4]\n  movs r1, #5\n  str r1, [r0]\n  movs r0, #0\n"
               "0:\n  ldr r1, [r6]\n  cmp r1, #0\n  beq 0b\n",
               "1:\n  ldr r1, [r6]\n  adds r0, #1\n  cmp r0, r1\n  blo 1b\n"),
       false, false},
      {"refused: RRX reads the carry the turn before left",
       program("  ldr r0, =-3000\n  movs r2, #5\n",
               "1:\n  rrx r1, r2\n  adds r0, #1\n  cmp r0, r2\n  blt 1b\n"),
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult with = run(c.body, c.limit, c.watch, true);
    const RunResult without = run(c.body, c.limit, c.watch, false);
    EXPECT_EQ(without.outcome.reason, c.ends) << without.outcome.detail;
    EXPECT_EQ(without.skipped, 0U);
    EXPECT_EQ(with.skipped > 0, c.skips) << with.skipped;
    EXPECT_EQ(without.memory.front() > 1, c.ticks) << "ticks: " << without.memory.front();
    EXPECT_EQ(without.hits.size(), c.hits);
    EXPECT_EQ(with.outcome.reason, without.outcome.reason);
    EXPECT_EQ(with.outcome.pc, without.outcome.pc);
    EXPECT_EQ(with.now, without.now);
    EXPECT_EQ(with.instructions, without.instructions);
    EXPECT_EQ(first_difference(with.memory, without.memory), "");
    EXPECT_EQ(with.exceptions, without.exceptions);
    EXPECT_EQ(with.hits, without.hits);
  }
}

}  // namespace
}  // namespace quarvel::sim::testing
