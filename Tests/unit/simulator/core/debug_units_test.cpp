// DWT's cycle counter and the time a read sees inside a block, in small programs on a bare core.
// The counter follows ARMv7-M C1.8 (DWT_CTRL.CYCCNTENA, DWT_CYCCNT) and C1.6.5 (DEMCR.TRCENA);
// the cycles between two reads follow the Cortex-M4 instruction table (instruction_timing.h).
#include <gtest/gtest.h>

#include <string>

#include "benches/core_program.h"

namespace quarvel::sim::testing {
namespace {

// r0 = SysTick (core clock, LOAD 0xFFFFFF, running), r5 = DWT, r6 = DEMCR, r8 = results in SRAM.
constexpr const char* kSetUp = R"(
reset:
  ldr r0, =0xE000E010
  ldr r1, =0x00FFFFFF
  str r1, [r0, #4]
  movs r1, #0
  str r1, [r0, #8]
  movs r1, #5
  str r1, [r0]
  ldr r5, =0xE0001000
  ldr r6, =0xE000EDFC
  ldr r8, =0x20000000
)";

std::string program(const std::string& body) {
  return std::string(kSetUp) + body + "\n  b .\n.ltorg\nhardfault:\n  b .\n";
}

std::uint32_t result(const BareCore& core, unsigned index) {
  return core.word(kSramBase + 4 * index);
}

// Two reads of SysTick's VAL and of DWT_CYCCNT in one block, twenty instructions apart, differ
// by the cycles between them: LDR VAL 2, LDR CYCCNT pipelined 1, 20 ADDS, then LDR VAL 2 before
// the second CYCCNT read. (Time does not stand still inside a block.)
TEST(TimeInsideABlock, ReadsSeeTheCycleOfTheirOwnInstruction) {
  const std::string adds = repeated("  adds r3, #1\n", 20);
  BareCore core(program(R"(
  ldr r1, =0x01000000
  str r1, [r6]
  movs r1, #1
  str r1, [r5]
  b measure
  .align 2
measure:
  ldr r1, [r0, #8]
  ldr r2, [r5, #4]
)" + adds + R"(
  ldr r4, [r0, #8]
  ldr r7, [r5, #4]
  str r1, [r8]
  str r4, [r8, #4]
  str r2, [r8, #8]
  str r7, [r8, #12]
)"));
  core.run(100'000);
  EXPECT_EQ(result(core, 0) - result(core, 1), 2U + 1U + 20U) << "SysTick counts down";
  EXPECT_EQ(result(core, 3) - result(core, 2), 1U + 20U + 2U) << "DWT_CYCCNT counts up";
  EXPECT_TRUE(core.diagnostics.errors().empty());
}

// A device whose one register counts timeline events, one every kEvery cycles.
class EventCounter final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x40010000U;
  static constexpr Cycles kEvery = 50;

  explicit EventCounter(Timeline& timeline) : timeline_(timeline) { schedule(); }
  std::string_view name() const override { return "COUNTER"; }
  std::uint32_t read(std::uint32_t, unsigned) override { return count_; }
  void write(std::uint32_t, std::uint32_t, unsigned) override {}
  std::uint32_t peek(std::uint32_t, unsigned) const override { return count_; }
  void reset() override {}
  bool read_repeatable(std::uint32_t) const override { return true; }

 private:
  void schedule() {
    next_ += kEvery;
    timeline_.schedule_at(next_, [this] {
      ++count_;
      schedule();
    });
  }
  Timeline& timeline_;
  Cycles next_ = 0;
  std::uint32_t count_ = 0;
};

// Two reads of a device in one block, 202 cycles apart (LDR, 200 ADDS): the events due between
// them have run by the second, as on the chip, not at the block's end.
TEST(TimeInsideABlock, EventsDueBeforeAReadHaveHappenedByIt) {
  const std::string adds = repeated("  adds r3, #1\n", 200);
  BareCore core(program(R"(
  ldr r0, =0x40010000
  b measure
  .align 2
measure:
  ldr r1, [r0]
)" + adds + R"(
  ldr r2, [r0]
  str r1, [r8]
  str r2, [r8, #4]
)"));
  EventCounter counter(core.timeline);
  core.cpu.attach(counter, BusSlot{EventCounter::kBase, 0x400U});
  core.run(100'000);
  const std::uint32_t events_between = result(core, 1) - result(core, 0);
  EXPECT_GE(events_between, 202U / EventCounter::kEvery);
  EXPECT_LE(events_between, 202U / EventCounter::kEvery + 1U);
  EXPECT_TRUE(core.diagnostics.errors().empty());
}

// The counter runs only while both enables are set, keeps its count while stopped, and takes a
// written value.
TEST(DwtCycleCounter, CountsOnlyWhileTraceAndCounterAreEnabled) {
  BareCore core(program(R"(
  movs r1, #1
  str r1, [r5]          @ CYCCNTENA without TRCENA: no count
  nop
  ldr r2, [r5, #4]
  str r2, [r8]
  ldr r1, =0x01000000
  str r1, [r6]          @ TRCENA: counting
  nop
  nop
  ldr r2, [r5, #4]
  str r2, [r8, #4]
  movs r1, #0
  str r1, [r6]          @ TRCENA off: the count stays
  nop
  nop
  ldr r2, [r5, #4]
  str r2, [r8, #8]
  ldr r1, =0xFFFFFFF0
  str r1, [r5, #4]      @ a written count, counting again
  ldr r1, =0x01000000
  str r1, [r6]
  ldr r2, [r5, #4]
  str r2, [r8, #12]
  ldr r2, [r5]
  str r2, [r8, #16]
)"));
  core.run(100'000);
  EXPECT_EQ(result(core, 0), 0U);
  EXPECT_GT(result(core, 1), 0U);
  EXPECT_LT(result(core, 1), 20U);
  EXPECT_GT(result(core, 2), result(core, 1));
  EXPECT_LT(result(core, 2), 30U);
  EXPECT_GE(result(core, 3), 0xFFFFFFF0U) << "counted on from the written value";
  EXPECT_EQ(result(core, 4), 0x40000001U) << "DWT_CTRL: four comparators, CYCCNTENA";
  EXPECT_TRUE(core.diagnostics.errors().empty());
}

// The units the board does not model answer 0 and say so once each.
TEST(DebugUnits, UnmodelledUnitsAreReportedOnceEach) {
  BareCore core(program(R"(
  ldr r1, =0xE0000E80   @ ITM_TCR
  movs r2, #1
  str r2, [r1]
  str r2, [r1]
  ldr r1, =0xE0042010   @ past DBGMCU's registers
  ldr r3, [r1]
  str r3, [r8]
  ldr r1, [r5, #0x20]   @ DWT_COMP0
  movs r1, #0x10
  str r1, [r5]          @ DWT_CTRL.SYNCTAP
  movs r1, #1
  str r1, [r6]          @ DEMCR.VC_CORERESET
)"));
  core.run(100'000);
  std::vector<std::string> errors;
  for (const auto& error : core.diagnostics.errors()) {
    errors.push_back(error.source + ": " + error.message);
  }
  ASSERT_EQ(errors.size(), 5U) << ::testing::PrintToString(errors);
  EXPECT_NE(errors[0].find("ITM: write to 0xE0000E80"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("DBGMCU: read of 0xE0042010"), std::string::npos) << errors[1];
  EXPECT_NE(errors[2].find("DWT: read of 0xE0001020"), std::string::npos) << errors[2];
  EXPECT_NE(errors[3].find("DWT_CTRL"), std::string::npos) << errors[3];
  EXPECT_NE(errors[4].find("DEMCR"), std::string::npos) << errors[4];
  EXPECT_EQ(result(core, 0), 0U);
  EXPECT_EQ(core.word(0xE000EDFC), 1U) << "DEMCR keeps the bit";
}

}  // namespace
}  // namespace quarvel::sim::testing
