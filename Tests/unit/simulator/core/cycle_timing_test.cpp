// Probes of the core's cycle timing: small Thumb programs whose cycles are worked out by hand
// from the instruction table (core/instruction_timing.h), the flash read path
// (core/flash_accelerator.h), the exception costs (core/cpu.cpp) and the APB bus wait
// (core/memory_map.h), compared with what the board measures.
//
// A program marks two block starts, `start` and `stop`; a PC watch at each gives the cycle count
// just before that block runs (the refill into it and its code's wait states already counted),
// so the figure is everything from `start`'s first instruction to `stop`'s first instruction.
// (The board also counts a block's divide operand cycles, literal wait states and lazy FP save
// before its watch: CycleTimingWatch; no `start` block here holds any of those.) Every program
// runs with RCC, FLASH and PWR attached (FLASH_ACR at reset: 0 wait states, prefetch and caches
// off), and runs again timed by instructions, where the figure is the instructions between.
//
// Most probes are a straight sequence entered by a branch and left by `b stop` over one
// instruction: that exit is 1 + P = 2 cycles (its target is a 16-bit instruction), counted in
// every figure below as "+ 2 exit".
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "benches/core_program.h"
#include "board/board_description.h"
#include "board/chip.h"

namespace quarvel::sim::testing {
namespace {

// The program starts `reset: b main` at 0x08000050 (after the 20-word vector table); the two
// words after it hold the addresses of `start` and `stop`.
constexpr std::uint32_t kMarks = kFlashBase + 0x54U;

constexpr std::string_view kMarkWords = R"(
reset:
  b main
  .align 2
  .word start
  .word stop
)";

// Enables CP10/CP11 (CPACR), as firmware does before any FP instruction.
constexpr std::string_view kEnableFpu = R"(
  ldr r0, =0xE000ED88
  ldr r1, =0x00F00000
  str r1, [r0]
  dsb
  isb
)";

// `setup` from main, then `sequence` from `start`, then `b stop` (the 2-cycle exit), then
// `after` (functions, handlers, data).
std::string straight(std::string_view setup, std::string_view sequence,
                     std::string_view after = {}) {
  std::string body = "main:\n";
  body += setup;
  body += "\n  b start\n  nop\n  .align 2\nstart:\n";
  body += sequence;
  body += "\n  b stop\n  nop\nstop:\n  nop\n  b .\n";
  body += after;
  return body;
}

// Assembling is the slow part: each program is assembled once per test binary run.
const std::vector<std::uint8_t>& image_of(const std::string& body) {
  static std::map<std::string, std::vector<std::uint8_t>> images;
  auto [at, added] = images.try_emplace(body);
  if (added) {
    at->second = assemble_program(std::string(kMarkWords) + body);
  }
  return at->second;
}

struct Mark {
  std::uint64_t retired;
  Cycles cycle;
};

// A bare core with the chip's RCC, FLASH (so that firmware writes to FLASH_ACR reach the flash
// read path) and PWR (an APB1 device).
struct ProbeBoard {
  explicit ProbeBoard(const std::string& body, Timing timing = Timing::CoreCycles) {
    cpu.load_flash(0, image_of(body));
    chip.attach_to(cpu);
    cpu.set_timing(timing);
    cpu.reset();
  }
  // Every run of the block at `address`.
  const std::vector<Mark>& watch(std::uint32_t address) {
    std::vector<Mark>& marks = watched_.emplace_back();
    cpu.pc_watches().add(address, [&marks](std::uint64_t retired, Cycles cycle) {
      marks.push_back({retired, cycle});
    });
    return marks;
  }
  // Runs to the end (the program's final `b .`, a lockup).
  void run() {
    const RunOutcome outcome = cpu.run_until(1'000'000);
    EXPECT_EQ(outcome.reason, StopReason::Lockup) << outcome.detail;
  }

  Timeline timeline;
  Diagnostics diagnostics{timeline};
  Cpu cpu{timeline, diagnostics};
  Chip chip{timeline, diagnostics, board_peripherals({"RCC", "FLASH", "PWR"})};

 private:
  std::deque<std::vector<Mark>> watched_;  // a deque: the watches keep references
};

struct Span {
  Cycles cycles;
  std::uint64_t instructions;
};

// From the first run of `start` to the first run of `stop` after it.
std::optional<Span> measure(const std::string& body, Timing timing = Timing::CoreCycles) {
  ProbeBoard board(body, timing);
  const std::vector<Mark>& start = board.watch(board.cpu.read_u32(kMarks));
  const std::vector<Mark>& stop = board.watch(board.cpu.read_u32(kMarks + 4));
  board.run();
  if (start.empty() || stop.empty()) {
    return std::nullopt;
  }
  return Span{stop.front().cycle - start.front().cycle,
              stop.front().retired - start.front().retired};
}

struct Probe {
  const char* name;
  std::string body;  // defines main, start and stop
  Cycles cycles;     // by hand, from the table
  std::uint64_t instructions;
  const char* derivation;
};

// Thread code: `setup`, then SVC at `go`, returning to `back`; the handler `handler` follows at
// `svc`, on a flash line of its own, and ends in bx lr.
std::string svc_from_thread(std::string_view setup, std::string_view handler) {
  std::string body = "main:\n";
  body += setup;
  body += "\n  b go\n  nop\n  .align 2\ngo:\n  svc #0\nback:\n  nop\n  b .\n  .align 4\nsvc:\n";
  body += handler;
  return body;
}

std::vector<Probe> probes() {
  const std::string sram = "  ldr r0, =0x20000000\n  str r0, [r0]\n";  // [r0] points to itself
  const std::string fpu = std::string(kEnableFpu) + sram;
  // Lazy stacking off: FPCCR = ASPEN only.
  const std::string eager = fpu + "  ldr r2, =0xE000EF34\n  ldr r3, =0x80000000\n  str r3, [r2]\n";
  std::vector<Probe> p;

  // ---- Integer instructions ----
  p.push_back({"SingleCycleRun", straight("", R"(
  adds r0, #1
  eors r1, r0
  mov.w r2, #5
  lsls r3, r2, #2
  mul r4, r3, r2
  mla r5, r4, r3, r2
  smull r6, r7, r5, r4
  ubfx r8, r5, #1, #3
  rev r9, r8
)"),
               9 + 2, 10, "9 instructions of 1 (MUL, MLA, SMULL included) + 2 exit"});
  p.push_back({"IndependentLoadsPipeline", straight(sram, R"(
  ldr r1, [r0]
  ldr r2, [r0, #4]
  ldrb r3, [r0, #1]
  ldrh r4, [r0, #2]
)"),
               2 + 1 + 1 + 1 + 2, 5,
               "LDR 2, then three loads whose address (r0) is not the previous result: 1 each; "
               "+ 2 exit"});
  p.push_back({"DependentLoadsDoNotPipeline", straight(sram, R"(
  ldr r1, [r0]
  ldr r2, [r1]
  ldr r3, [r2]
)"),
               2 + 2 + 2 + 2, 4,
               "each load's address is the previous load's result: 2 each; + 2 exit"});
  p.push_back({"StoreAfterLoadPipelines", straight(sram, R"(
  movs r2, #8
  ldr r1, [r0]
  str r1, [r0, r2]
)"),
               1 + 2 + 1 + 2, 4,
               "MOVS 1, LDR 2, STR (register offset, 2 alone) after a load whose result is its "
               "data, not its address: 1; + 2 exit"});
  p.push_back({"StoreImmediateOffset", straight(sram, R"(
  str r1, [r0]
  str r1, [r0, #4]
  strb r1, [r0, #8]
)"),
               1 + 1 + 1 + 2, 4,
               "STR/STRB with an immediate offset: 1 each (write buffer); + 2 exit"});
  p.push_back({"StoreRegisterOffset", straight(sram + "  movs r2, #4\n", R"(
  str r1, [r0, r2]
  str r1, [r0, r2]
  strh r1, [r0, r2]
)"),
               2 + 2 + 2 + 2, 4, "STR/STRH with a register offset: 2 each; + 2 exit"});
  p.push_back({"MultipleTransfers", straight(sram, R"(
  stmia r0!, {r1-r4}
  ldmdb r0, {r1-r4}
  push {r4-r7}
  pop {r4-r7}
  push.w {r4-r11}
  pop.w {r4-r11}
)"),
               5 + 5 + 5 + 5 + 9 + 9 + 2, 7,
               "STM, LDM, PUSH, POP of 4: 1 + 4 each; PUSH.W, POP.W of 8: 1 + 8 each; + 2 exit"});
  p.push_back({"DualTransfers", straight(sram, R"(
  ldrd r2, r3, [r0]
  strd r2, r3, [r0, #8]
)"),
               3 + 3 + 2, 3, "LDRD, STRD: 1 + 2 each; + 2 exit"});

  // ---- Branches ----
  p.push_back({"ConditionalBranchTaken", straight("  movs r0, #0\n", R"(
  cmp r0, #0
  beq 1f
  nop
  nop
1:
  adds r1, #1
)"),
               1 + 2 + 1 + 2, 4, "CMP 1, BEQ taken 1 + P 1 (target 16-bit), ADDS 1; + 2 exit"});
  p.push_back({"ConditionalBranchNotTaken", straight("  movs r0, #0\n", R"(
  cmp r0, #1
  beq 1f
  nop
  nop
1:
  adds r1, #1
)"),
               1 + 1 + 1 + 1 + 1 + 2, 6, "CMP 1, BEQ not taken 1, NOP NOP ADDS 1 each; + 2 exit"});
  p.push_back({"BranchToAligned32BitInstruction", straight("", R"(
  b 1f
  nop
  .align 2
1:
  add.w r1, r1, #1
)"),
               1 + 1 + 1 + 2, 3, "B 1 + P 1 (a 32-bit target in one word), ADD.W 1; + 2 exit"});
  p.push_back({"BranchTo32BitInstructionAcrossWords", straight("", R"(
  b 1f
  .align 2
  nop
1:
  add.w r1, r1, #1
)"),
               1 + 2 + 1 + 2, 3,
               "B 1 + P 2 (a 32-bit target across a word boundary), ADD.W 1; + 2 exit"});
  p.push_back({"CallAndReturn",
               straight("", R"(
  bl function
  adds r1, #1
)",
                        "function:\n  bx lr\n"),
               2 + 4 + 1 + 2, 4,
               "BL 1 + P 1, BX LR 1 + P 3 (a register target), ADDS 1; + 2 exit"});
  p.push_back({"TableBranchByte", straight("  movs r0, #1\n", R"(
  tbb [pc, r0]
1:
  .byte (2f - 1b) / 2
  .byte (3f - 1b) / 2
2:
  adds r1, #1
3:
  adds r2, #1
)"),
               6 + 1 + 2, 3, "TBB 3 + P 3 (a loaded target), ADDS 1; + 2 exit"});
  // Disagreement: a taken B to the very next instruction gets no refill on the board (it
  // cannot tell it from a conditional branch not taken).
  p.push_back({"BranchToNextInstructionIsTaken", straight("", R"(
  adds r1, #1
  b 1f
1:
  adds r1, #1
)"),
               1 + 2 + 1 + 2, 4,
               "ADDS 1, B 1 + P 1 (taken, whatever its target), ADDS 1; + 2 exit"});

  // ---- IT folding ----
  p.push_back({"ItFoldsAfter16BitInstruction", straight("  movs r0, #0\n", R"(
  adds r1, #1
  cmp r0, #0
  ite eq
  moveq r1, #1
  movne r1, #2
)"),
               1 + 1 + 0 + 1 + 1 + 2, 6,
               "ADDS 1, CMP 1, ITE 0 (after a 16-bit CMP), two MOVs 1; + 2 exit"});
  p.push_back({"ItCostsACycleAfter32BitInstruction", straight("  movs r0, #0\n", R"(
  adds r1, #1
  cmp.w r0, #0
  ite eq
  moveq r1, #1
  movne r1, #2
)"),
               1 + 1 + 1 + 1 + 1 + 2, 6,
               "ADDS 1, CMP.W 1, ITE 1 (after a 32-bit CMP.W), two MOVs 1; + 2 exit"});

  // ---- Divides: 2 + ceil(quotient bits / 3.2), with the operands as the divide's block starts.
  // The board charges a divide's operand cycles before its block's PC watch (see
  // CycleTimingWatch below), so each divide here sits in a block of its own after `start`:
  // B 1 + P 1 (to a word-aligned 32-bit or a 16-bit instruction) get there.
  const auto divide = [](std::string_view setup, std::string_view block) {
    return straight(setup, std::string("  b 1f\n  nop\n  .align 2\n1:\n") + std::string(block));
  };
  p.push_back({"UdivQuotientZero",
               divide("  movs r1, #100\n  movs r2, #200\n", "  udiv r0, r1, r2\n"), 2 + 2 + 2, 3,
               "hop 2; 100 / 200: quotient 0, UDIV 2; + 2 exit"});
  p.push_back({"UdivByZero", divide("  movs r1, #100\n  movs r2, #0\n", "  udiv r0, r1, r2\n"),
               2 + 2 + 2, 3, "hop 2; divide by zero: UDIV 2; + 2 exit"});
  p.push_back({"Udiv32BitQuotient", divide("  mov r1, #-1\n  movs r2, #1\n", "  udiv r0, r1, r2\n"),
               2 + 12 + 2, 3,
               "hop 2; 0xFFFFFFFF / 1: 32 quotient bits, 2 + ceil(32 / 3.2) = 12; + 2 exit"});
  p.push_back({"Udiv9BitQuotient",
               divide("  ldr r1, =1000\n  movs r2, #3\n", "  udiv r0, r1, r2\n"), 2 + 5 + 2, 3,
               "hop 2; 1000 / 3 = 333: 9 bits, 2 + ceil(9 / 3.2) = 5; + 2 exit"});
  p.push_back({"SdivOfNegativeDividend",
               divide("  mvn r1, #99\n  movs r2, #7\n", "  sdiv r0, r1, r2\n"), 2 + 4 + 2, 3,
               "hop 2; -100 / 7 = -14: |14| has 4 bits, 2 + ceil(4 / 3.2) = 4; + 2 exit"});
  p.push_back({"UdivOfConstantsMovedInTheBlock", divide("", R"(
  movw r1, #0xFFFF
  movs r2, #1
  udiv r0, r1, r2
)"),
               2 + 1 + 1 + 7 + 2, 5,
               "hop 2; MOVW 1, MOVS 1, 0xFFFF / 1: 16 bits, 2 + ceil(16 / 3.2) = 7; + 2 exit"});
  p.push_back({"UdivOfOperandComputedInTheBlock", divide("  movs r3, #1\n", R"(
  adds r1, r3, #0
  udiv r0, r1, r3
)"),
               2 + 1 + 12 + 2, 4,
               "hop 2; ADDS 1, then 1 / 1 with the dividend computed in the block: the worst case "
               "12; + 2 exit"});

  // ---- Floating point ----
  p.push_back({"FpArithmetic", straight(fpu, R"(
  vadd.f32 s0, s1, s2
  vsub.f32 s3, s4, s5
  vmul.f32 s6, s7, s8
  vmla.f32 s9, s10, s11
  vfma.f32 s12, s13, s14
)"),
               1 + 1 + 1 + 3 + 3 + 2, 6, "VADD, VSUB, VMUL 1 each; VMLA, VFMA 3 each; + 2 exit"});
  p.push_back({"FpDivideAndSquareRoot", straight(fpu, R"(
  vdiv.f32 s0, s1, s2
  vsqrt.f32 s3, s4
)"),
               14 + 14 + 2, 3, "VDIV 14, VSQRT 14; + 2 exit"});
  p.push_back(
      {"FpTransfers", straight(fpu, R"(
  vmov s0, r1
  vmov s2, s3, r1, r2
  vmrs r3, fpscr
  vldr s4, [r0]
  vstr s4, [r0, #4]
  vldr d3, [r0, #8]
  vstr d3, [r0, #16]
)"),
       1 + 2 + 1 + 2 + 2 + 3 + 3 + 2, 8,
       "VMOV s, r 1; VMOV of two core registers 2; VMRS 1; VLDR/VSTR single 2 each, double 3 "
       "each; + 2 exit"});
  p.push_back({"FpPushPop", straight(fpu, R"(
  vpush {s16-s19}
  vpop {s16-s19}
  vpush {d8}
  vpop {d8}
)"),
               5 + 5 + 3 + 3 + 2, 5,
               "VPUSH/VPOP of 4 words 1 + 4 each, of one double 1 + 2 each; + 2 exit"});

  // ---- Exceptions (SVC: pending as the SVC runs; the handler starts after the entry) ----
  p.push_back(
      {"ExceptionEntry",
       svc_from_thread("  b start\n  .align 2\nstart:\n  b go\n", "stop:\n  nop\n  bx lr\n"),
       2 + 1 + 12, 2, "start is the block `b go`: B 1 + P 1, SVC 1, entry 12"});
  p.push_back({"ExceptionReturn", svc_from_thread("", "start:\n  bx lr\n") + "  .equ stop, back\n",
               1 + 10, 1, "BX LR 1, return 10 (the return refills the pipeline itself)"});
  p.push_back({"TailChain",
               svc_from_thread(R"(
  ldr r0, =0xE000ED20
  ldr r1, =0x00FF0000
  str r1, [r0]
)",
                               R"(
  ldr r0, =0xE000ED04
  ldr r1, =0x10000000
  str r1, [r0]
  b start
  nop
start:
  bx lr
pendsv:
stop:
  nop
  bx lr
)"),
               1 + 6, 1,
               "PendSV (lowest priority, SHPR3) pended in the SVC handler: BX LR 1, tail-chain 6"});
  p.push_back({"FpFrameLazyEntry",
               svc_from_thread(fpu + "  vmov s0, r0\n  b start\n  .align 2\nstart:\n  b go\n",
                               "stop:\n  nop\n  bx lr\n"),
               2 + 1 + 12, 2,
               "FPCA set by VMOV, LSPEN = 1: B 1 + P 1, SVC 1, entry 12 (the FP context is not "
               "saved yet)"});
  p.push_back({"FpFrameLazySaveAtFirstFpInstruction", svc_from_thread(fpu + "  vmov s0, r0\n", R"(
start:
  movs r1, #1
  b 1f
  nop
  .align 2
1:
  vadd.f32 s1, s0, s0
  b stop
  .align 2
stop:
  bx lr
)"),
               1 + 2 + 1 + 17 + 2, 4,
               "MOVS 1, B 1 + P 1 (a word-aligned VADD), VADD 1 with the lazy save of 17 words its "
               "block makes, B 1 + P 1"});
  p.push_back({"FpFrameLazyReturnAfterSave", svc_from_thread(fpu + "  vmov s0, r0\n", R"(
  vadd.f32 s1, s0, s0
  b start
  nop
start:
  bx lr
)") + "  .equ stop, back\n",
               1 + 10 + 17, 1, "BX LR 1, return 10 + the saved FP context 17"});
  p.push_back(
      {"FpFrameLazyReturnWithoutFpUse",
       svc_from_thread(fpu + "  vmov s0, r0\n", "start:\n  bx lr\n") + "  .equ stop, back\n",
       1 + 10, 1, "BX LR 1, return 10: the handler used no FP, nothing was saved"});
  p.push_back({"FpFrameEagerEntry",
               svc_from_thread(eager + "  vmov s0, r0\n  b start\n  .align 2\nstart:\n  b go\n",
                               "stop:\n  nop\n  bx lr\n"),
               2 + 1 + 12 + 17, 2, "LSPEN = 0: B 1 + P 1, SVC 1, entry 12 + FP context 17"});
  p.push_back({"FpFrameEagerNothingAtFirstFpInstruction",
               svc_from_thread(eager + "  vmov s0, r0\n", R"(
start:
  movs r1, #1
  b 1f
  nop
  .align 2
1:
stop:
  vadd.f32 s1, s0, s0
  bx lr
)"),
               1 + 2, 2, "MOVS 1, B 1 + P 1: saved at entry already"});
  p.push_back({"FpFrameEagerReturn", svc_from_thread(eager + "  vmov s0, r0\n", R"(
  vadd.f32 s1, s0, s0
  b start
  nop
start:
  bx lr
)") + "  .equ stop, back\n",
               1 + 10 + 17, 1, "BX LR 1, return 10 + FP context 17"});
  p.push_back(
      {"ExceptionEntryWithFlashWaitStates",
       svc_from_thread(R"(
  ldr r0, =0x40023C00
  movs r1, #2
  str r1, [r0]
  b start
  .align 2
start:
  b go
)",
                       "stop:\n  nop\n  bx lr\n"),
       2 + 1 + 12 + 2 + 2, 2,
       "LATENCY 2, no prefetch, caches off: B 1 + P 1 (go is on start's flash line, read "
       "already), SVC 1, entry 12 + the vector's data read 2 + the handler's first line 2"});

  // ---- APB bus wait ----
  const std::string pwr_on = R"(
  ldr r0, =0x40023840
  ldr r1, =0x10000000
  str r1, [r0]
  ldr r0, =0x40007000
)";
  p.push_back({"ApbReadAtHclk", straight(pwr_on, "  ldr r1, [r0]\n"), 2 + 1 + 2, 2,
               "LDR 2 + one APB1 clock (PCLK1 = HCLK: 1 cycle); + 2 exit"});
  p.push_back({"ApbReadAtHalfHclk",
               straight(pwr_on + "  ldr r2, =0x40023808\n  ldr r3, =0x1000\n  str r3, [r2]\n",
                        "  ldr r1, [r0]\n"),
               2 + 2 + 2, 2, "PPRE1 = /2: LDR 2 + one APB1 clock (2 cycles); + 2 exit"});
  return p;
}

void PrintTo(const Probe& probe, std::ostream* out) {
  *out << probe.name;
}

class CycleTimingProbe : public ::testing::TestWithParam<Probe> {};

TEST_P(CycleTimingProbe, MatchesTheTable) {
  const Probe& probe = GetParam();
  const std::optional<Span> span = measure(probe.body);
  ASSERT_TRUE(span) << "start or stop never ran";
  EXPECT_EQ(span->instructions, probe.instructions) << "the probe does not run as drawn";
  EXPECT_EQ(span->cycles, probe.cycles) << probe.derivation;
}

// One cycle per instruction, whatever the table, the flash and the exceptions say.
TEST_P(CycleTimingProbe, TimedByInstructionsTakesOneCycleEach) {
  const Probe& probe = GetParam();
  const std::optional<Span> span = measure(probe.body, Timing::Instructions);
  ASSERT_TRUE(span) << "start or stop never ran";
  EXPECT_EQ(span->cycles, probe.instructions);
}

INSTANTIATE_TEST_SUITE_P(CycleTiming, CycleTimingProbe, ::testing::ValuesIn(probes()),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- Loops from flash: the cost of one turn once the loop runs on ----

struct LoopCase {
  const char* name;
  std::uint32_t acr;  // FLASH_ACR: LATENCY | PRFTEN 1 << 8 | ICEN 1 << 9 | DCEN 1 << 10
  const char* loop;   // from `loop:` (16-byte aligned), ending `bne loop`
  Cycles turn;
  std::uint64_t instructions;  // a turn's
  const char* derivation;
};

// 13 cycles at zero wait states: ten ADDS, SUBS, BNE 1 + P 1. Its 24 bytes lie on two flash
// lines, L (the first eight ADDS) and L + 1. Coming back from the BNE (on L + 1) the fetch of L
// is a jump: LATENCY unless the instruction cache holds it; L + 1 follows in sequence: free with
// prefetch, else LATENCY unless cached.
constexpr const char* kTwoLines = R"(
  .rept 10
  adds r1, #1
  .endr
  subs r4, #1
  bne loop
)";
// 5 cycles at zero wait states: LDR literal 2, SUBS 1, BNE 1 + P 1, all on line L, which is the
// line being executed when the BNE jumps back (no fetch wait, cache or not). The literal is on
// another line: a data read, LATENCY unless the data cache holds it.
constexpr const char* kLiteral = R"(
  ldr r1, literal
  subs r4, #1
  bne loop
)";

// FLASH_ACR written first; four turns of `loop`, marked as `start`.
std::string loop_program(std::uint32_t acr, std::string_view loop) {
  std::string body = "main:\n  ldr r0, =0x40023C00\n  ldr r1, =" + std::to_string(acr) +
                     "\n  str r1, [r0]\n  movs r4, #4\n  b loop\n  .align 4\nloop:\nstart:\n";
  body += loop;
  body += "stop:\n  nop\n  b .\n  .align 4\nliteral:\n  .word 0x12345678\n";
  return body;
}

// The turns' start cycles; the cost of the second and third turn (the first may miss).
std::vector<Cycles> steady_turns(const LoopCase& c, Timing timing) {
  ProbeBoard board(loop_program(c.acr, c.loop), timing);
  const std::vector<Mark>& turns = board.watch(board.cpu.read_u32(kMarks));
  board.run();
  EXPECT_EQ(turns.size(), 4U);
  if (turns.size() != 4U) {
    return {};
  }
  return {turns[2].cycle - turns[1].cycle, turns[3].cycle - turns[2].cycle};
}

void PrintTo(const LoopCase& c, std::ostream* out) {
  *out << c.name;
}

class CycleTimingFlashLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(CycleTimingFlashLoop, TurnCostsWhatTheFlashPathSays) {
  const LoopCase& c = GetParam();
  EXPECT_EQ(steady_turns(c, Timing::CoreCycles), (std::vector<Cycles>{c.turn, c.turn}))
      << c.derivation;
  EXPECT_EQ(steady_turns(c, Timing::Instructions),
            (std::vector<Cycles>{c.instructions, c.instructions}));
}

INSTANTIATE_TEST_SUITE_P(
    CycleTiming, CycleTimingFlashLoop,
    ::testing::Values(
        LoopCase{"Latency0", 0x000, kTwoLines, 13, 12, "no wait states"},
        LoopCase{"Latency1", 0x001, kTwoLines, 13 + 1 + 1, 12, "L 1 (jump), L + 1 1 (no prefetch)"},
        LoopCase{"Latency1Prefetch", 0x101, kTwoLines, 13 + 1, 12, "L 1 (jump), L + 1 prefetched"},
        LoopCase{"Latency1ICache", 0x201, kTwoLines, 13, 12, "both lines cached on the first turn"},
        LoopCase{"Latency2", 0x002, kTwoLines, 13 + 2 + 2, 12, "L 2 (jump), L + 1 2 (no prefetch)"},
        LoopCase{"Latency2Prefetch", 0x102, kTwoLines, 13 + 2, 12, "L 2 (jump), L + 1 prefetched"},
        LoopCase{"Latency2ICache", 0x202, kTwoLines, 13, 12, "both lines cached on the first turn"},
        LoopCase{"Latency2All", 0x702, kTwoLines, 13, 12, "cached; prefetch changes nothing then"},
        LoopCase{"LiteralLatency2", 0x002, kLiteral, 5 + 2, 3, "literal read 2 each turn"},
        LoopCase{"LiteralLatency2ICache", 0x202, kLiteral, 5 + 2, 3,
                 "the instruction cache does not hold data: literal 2"},
        LoopCase{"LiteralLatency2DCache", 0x402, kLiteral, 5, 3,
                 "the data cache holds the literal's line after the first turn"},
        LoopCase{"LiteralLatency2BothCaches", 0x602, kLiteral, 5, 3, "literal cached"}),
    [](const auto& param) { return std::string(param.param.name); });

// Resetting the instruction cache (ICRST written while ICEN = 0) makes the next pass miss again.
// Each pass is `pass: movs r0, #2; b loop`, then two turns of the two-line loop; the figure is
// from `pass` to the first turn's start: MOVS 1, B 1 + P 1, then the loop's lines L and L + 1 at
// LATENCY 2 without prefetch: 2 + 2 on a miss, 0 when cached.
TEST(CycleTimingFlash, InstructionCacheResetMakesTheNextPassMiss) {
  const std::string body = R"(
main:
  ldr r5, =0x40023C00
  ldr r6, =0x202        @ LATENCY 2, ICEN
  str r6, [r5]
  bl start              @ misses
  bl start              @ hits
  movs r7, #2           @ ICEN off
  str r7, [r5]
  ldr r7, =0x802        @ ICRST while the cache is off
  str r7, [r5]
  str r6, [r5]          @ ICEN on again, ICRST off
  bl start              @ misses again
  nop
  b .
  .align 4
start:
  movs r0, #2
  b loop
  .align 4
loop:
  .rept 10
  adds r1, #1
  .endr
  subs r0, #1
  bne loop
  bx lr
stop:
)";
  ProbeBoard board(body);
  const std::vector<Mark>& passes = board.watch(board.cpu.read_u32(kMarks));
  const std::vector<Mark>& turns = board.watch(board.cpu.read_u32(kMarks) + 16U);
  board.run();
  EXPECT_TRUE(board.diagnostics.errors().empty());
  ASSERT_EQ(passes.size(), 3U);
  ASSERT_EQ(turns.size(), 6U);
  const std::vector<Cycles> first_turn{turns[0].cycle - passes[0].cycle,
                                       turns[2].cycle - passes[1].cycle,
                                       turns[4].cycle - passes[2].cycle};
  EXPECT_EQ(first_turn, (std::vector<Cycles>{3 + 4, 3, 3 + 4}));
}

// The firmware's own measure: SysTick (core clock) read before and after a sequence. A read sees
// the cycle its instruction begins at; each read starts a block of the same shape,
// `ldr rN, [r0, #8]; b next`, so the difference is also everything from the end of the first such
// block to the end of the second: P 1 into `start`, MOVS 1, B 1 + P 1 (to a word-aligned
// UDIV), UDIV of 7 / 7 (one quotient bit: 3), LDR 2, LDR pipelined 1, B 1, P 1, then the second
// block (LDR 2, B 1). The PC watches from `start` to `stop` see the same: both blocks are entered
// with a refill of 1.
TEST(CycleTimingSysTick, FirmwareSeesTheSameCycles) {
  const std::string body = R"(
main:
  ldr r0, =0xE000E010
  ldr r1, =0x00FFFFFF
  str r1, [r0, #4]      @ LOAD
  movs r1, #0
  str r1, [r0, #8]      @ VAL
  movs r1, #5
  str r1, [r0]          @ ENABLE, CLKSOURCE = core clock
  ldr r5, =0x20000000
  b first
  nop
first:
  ldr r1, [r0, #8]
  b start
  nop
start:
  movs r3, #7
  b 1f
  .align 2
1:
  udiv r4, r3, r3
  ldr r6, [r5]
  ldr r7, [r5, #4]
  b second
  nop
second:
  ldr r2, [r0, #8]
  b stop
  nop
stop:
  subs r3, r1, r2
  str r3, [r5, #8]
  nop
  b .
)";
  constexpr Cycles kExpected = 1 + (1 + 1 + 1) + (3 + 2 + 1 + 1) + 1 + (2 + 1);
  const std::optional<Span> span = measure(body);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->cycles, kExpected);
  ProbeBoard board(body);
  board.run();
  EXPECT_EQ(board.cpu.read_u32(kSramBase + 8), kExpected);
}

// A PC watch gives the cycle count just before its block runs. A divide's operand cycles are
// spent while the block runs, so they belong after the watch of the divide's block, not before
// it. Disagreement: the board adds them (with the block's literal wait states and a lazy FP
// save) before the watch. From `start` (ADDS, B) to `stop` (UDIV of 0xFFFFFFFF / 1, B): ADDS 1,
// B 1 + P 1 (a word-aligned UDIV) = 3; from `stop` to `after`: UDIV 12, B 1 + P 1 = 14.
TEST(CycleTimingWatch, ReportsADivideBlockBeforeItsDivideRuns) {
  const std::string body = R"(
main:
  mov r1, #-1
  movs r2, #1
  b start
  nop
start:
  adds r3, #1
  b stop
  .align 2
stop:
  udiv r0, r1, r2
  b after
  nop
after:
  nop
  b .
)";
  ProbeBoard board(body);
  const std::vector<Mark>& start = board.watch(board.cpu.read_u32(kMarks));
  const std::vector<Mark>& divide = board.watch(board.cpu.read_u32(kMarks + 4));
  const std::vector<Mark>& after = board.watch(board.cpu.read_u32(kMarks + 4) + 8U);
  board.run();
  ASSERT_EQ(start.size(), 1U);
  ASSERT_EQ(divide.size(), 1U);
  ASSERT_EQ(after.size(), 1U);
  EXPECT_EQ(divide[0].cycle - start[0].cycle, 3U);
  EXPECT_EQ(after[0].cycle - divide[0].cycle, 14U);
  EXPECT_EQ(after[0].cycle - start[0].cycle, 3U + 14U);
}

}  // namespace
}  // namespace quarvel::sim::testing
