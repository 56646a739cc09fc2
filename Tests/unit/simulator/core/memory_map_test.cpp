// The peripheral space as the core sees it: accesses reach the attached model at its offsets
// with their sizes and wait for the clock of its slot's bus; while the model's clock is off,
// writes are dropped and reported and reads return 0; while it is held in reset, writes are
// dropped and reported and reads return its stored values without side effects; attaching
// overlapping or misplaced models is refused. Between the regions of the table, every address is
// a bus fault.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "benches/core_program.h"
#include "core/hex.h"
#include "core/memory_regions.h"

namespace quarvel::sim::testing {
namespace {

class RecordingPeripheral final : public Peripheral {
 public:
  struct Access {
    bool write;
    std::uint32_t offset;
    std::uint32_t value;
    unsigned size;
    bool operator==(const Access&) const = default;
  };
  RecordingPeripheral(std::uint32_t base, std::optional<ClockGate> gate)
      : slot{base, 0x400, gate, kResetLine, Bus::Apb1} {}
  std::string_view name() const override { return "TEST"; }
  std::uint32_t read(std::uint32_t offset, unsigned size) override {
    accesses.push_back({false, offset, 0, size});
    return 0xA0 + offset;
  }
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override {
    accesses.push_back({true, offset, value, size});
  }
  std::uint32_t peek(std::uint32_t offset, unsigned) const override { return 0xB0 + offset; }
  void reset() override {}
  static constexpr ResetLine kResetLine{0x20, 17};
  BusSlot slot;
  std::vector<Access> accesses;
};

class OneGateClocks final : public ClockTree {
 public:
  std::uint32_t sysclk_hz() const override { return 16'000'000U; }
  std::uint32_t hclk_hz() const override { return 16'000'000U; }
  std::uint32_t pclk1_hz() const override { return 16'000'000U; }
  std::uint32_t pclk2_hz() const override { return 16'000'000U; }
  bool clock_enabled(ClockGate gate) const override { return on && gate == kGate; }
  bool held_in_reset(ResetLine line) const override {
    return held && line == RecordingPeripheral::kResetLine;
  }
  static constexpr ClockGate kGate{0x40, 17};
  bool on = false;
  bool held = false;
};

// HCLK 16 MHz, PCLK1 HCLK / 4, PCLK2 HCLK / 2; every clock on.
class DividedClocks final : public ClockTree {
 public:
  std::uint32_t sysclk_hz() const override { return 16'000'000U; }
  std::uint32_t hclk_hz() const override { return 16'000'000U; }
  std::uint32_t pclk1_hz() const override { return 4'000'000U; }
  std::uint32_t pclk2_hz() const override { return 8'000'000U; }
  bool clock_enabled(ClockGate) const override { return true; }
  bool held_in_reset(ResetLine) const override { return false; }
};

// Word, halfword and byte stores to USART2's space, then the same loads, stored to SRAM.
constexpr const char* kAccesses = R"(
reset:
  ldr r0, =0x40004400
  ldr r1, =0x12345678
  str r1, [r0, #4]
  strh r1, [r0, #0xA]
  strb r1, [r0, #0xF]
  ldr r2, [r0, #4]
  ldrh r3, [r0, #0xA]
  ldrb r4, [r0, #0xF]
  ldr r5, =0x20000000
  stm r5, {r2-r4}
  cpsid i
  b .
)";

TEST(PeripheralSpace, ClockedPeripheralSeesEveryAccessAtItsOffset) {
  BareCore core(kAccesses);
  RecordingPeripheral usart(0x40004400, OneGateClocks::kGate);
  OneGateClocks clocks;
  clocks.on = true;
  core.cpu.attach(usart, usart.slot);
  core.cpu.set_clock_tree(clocks);
  ASSERT_EQ(core.run().reason, StopReason::Lockup);
  using Access = RecordingPeripheral::Access;
  EXPECT_EQ(usart.accesses, (std::vector<Access>{{true, 0x4, 0x12345678, 4},
                                                 {true, 0xA, 0x5678, 2},
                                                 {true, 0xF, 0x78, 1},
                                                 {false, 0x4, 0, 4},
                                                 {false, 0xA, 0, 2},
                                                 {false, 0xF, 0, 1}}));
  EXPECT_EQ(core.word(kSramBase), 0xA4U);
  EXPECT_EQ(core.word(kSramBase + 4), 0xAAU);
  EXPECT_EQ(core.word(kSramBase + 8), 0xAFU);
  EXPECT_TRUE(core.diagnostics.errors().empty());
}

TEST(PeripheralSpace, UnclockedPeripheralDropsWritesReadsZeroAndIsReported) {
  BareCore core(kAccesses);
  RecordingPeripheral usart(0x40004400, OneGateClocks::kGate);
  OneGateClocks clocks;
  core.cpu.attach(usart, usart.slot);
  core.cpu.set_clock_tree(clocks);
  ASSERT_EQ(core.run().reason, StopReason::Lockup);
  EXPECT_TRUE(usart.accesses.empty());
  for (std::uint32_t offset : {0U, 4U, 8U})
    EXPECT_EQ(core.word(kSramBase + offset), 0U);
  ASSERT_EQ(core.diagnostics.errors().size(), 3U);  // one per write, none for the reads
  EXPECT_EQ(core.diagnostics.errors()[0].source, "TEST");
  EXPECT_NE(core.diagnostics.errors()[0].message.find("clock is off"), std::string::npos);
  EXPECT_TRUE(core.events.empty());  // no fault: the chip ignores such writes silently
}

TEST(PeripheralSpace, PeripheralHeldInResetDropsWritesAndReadsWithoutSideEffects) {
  BareCore core(kAccesses);
  RecordingPeripheral usart(0x40004400, OneGateClocks::kGate);
  OneGateClocks clocks;
  clocks.on = true;
  clocks.held = true;
  core.cpu.attach(usart, usart.slot);
  core.cpu.set_clock_tree(clocks);
  ASSERT_EQ(core.run().reason, StopReason::Lockup);
  EXPECT_TRUE(usart.accesses.empty());  // neither the writes nor the reads reached the model
  EXPECT_EQ(core.word(kSramBase), 0xB4U);
  EXPECT_EQ(core.word(kSramBase + 4), 0xBAU);
  EXPECT_EQ(core.word(kSramBase + 8), 0xBFU);
  ASSERT_EQ(core.diagnostics.errors().size(), 3U);  // one per write, none for the reads
  EXPECT_NE(core.diagnostics.errors()[0].message.find("held in reset"), std::string::npos);
}

// Six accesses (kAccesses), each waiting for one clock of the slot's bus beyond a RAM access.
TEST(PeripheralSpace, AccessesWaitForTheClockOfTheSlotsBus) {
  const auto cycles_on = [](Bus bus) {
    BareCore core(kAccesses);
    RecordingPeripheral model(0x40004400, OneGateClocks::kGate);
    model.slot.bus = bus;
    DividedClocks clocks;
    core.cpu.attach(model, model.slot);
    core.cpu.set_clock_tree(clocks);
    EXPECT_EQ(core.run().reason, StopReason::Lockup);
    EXPECT_EQ(model.accesses.size(), 6U);
    return core.timeline.now();
  };
  const Cycles on_ahb1 = cycles_on(Bus::Ahb1);
  EXPECT_EQ(cycles_on(Bus::Apb1), on_ahb1 + 6 * 4);
  EXPECT_EQ(cycles_on(Bus::Apb2), on_ahb1 + 6 * 2);
}

TEST(PeripheralSpace, UngatedPeripheralNeedsNoClock) {
  BareCore core(kAccesses);
  RecordingPeripheral always_on(0x40004400, std::nullopt);
  OneGateClocks clocks;
  core.cpu.attach(always_on, always_on.slot);
  core.cpu.set_clock_tree(clocks);
  ASSERT_EQ(core.run().reason, StopReason::Lockup);
  EXPECT_EQ(always_on.accesses.size(), 6U);
}

TEST(PeripheralSpace, RefusesOverlappingOrMisplacedPeripherals) {
  BareCore core("reset:\n  b .\n");
  RecordingPeripheral first(0x40004400, std::nullopt);
  RecordingPeripheral adjacent(0x40004000, std::nullopt);  // ends where `first` begins
  RecordingPeripheral inside(0x40004600, std::nullopt);
  RecordingPeripheral outside(0x30000000, std::nullopt);
  RecordingPeripheral next(0x40004800, std::nullopt);
  core.cpu.attach(first, first.slot);
  EXPECT_NO_THROW(core.cpu.attach(adjacent, adjacent.slot));
  EXPECT_THROW(core.cpu.attach(inside, inside.slot), std::invalid_argument);
  EXPECT_THROW(core.cpu.attach(outside, outside.slot), std::invalid_argument);
  EXPECT_NO_THROW(core.cpu.attach(next, next.slot));
}

// A read at either end of every range between the table's regions is a precise BusFault.
TEST(UnmappedSpace, BothEndsOfEveryRangeBetweenTheRegionsFault) {
  constexpr std::uint32_t kBfar = 0xE000ED38U;
  constexpr std::uint32_t kCfsr = 0xE000ED28U;
  constexpr std::uint32_t kPreciseBusFault = (1U << 9) | (1U << 15);  // PRECISERR, BFARVALID
  // Reads the word at the address stored at the start of SRAM.
  const std::vector<std::uint8_t> image = assemble_program(R"(
reset:
  ldr r0, =0x20000000
  ldr r0, [r0]
  ldr r1, [r0]
  b .
.ltorg
hardfault:
  b .
)");
  for (const UnmappedRange& range : kUnmappedRanges) {
    for (const std::uint64_t at : {std::uint64_t{range.base}, range.base + range.size - 4}) {
      const auto address = static_cast<std::uint32_t>(at);
      SCOPED_TRACE(hex(address));
      Timeline timeline;
      Diagnostics diagnostics{timeline};
      Cpu cpu{timeline, diagnostics};
      cpu.load_flash(0, image);
      cpu.reset();
      const std::uint8_t bytes[] = {
          static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)};
      ASSERT_TRUE(cpu.debug_write(kSramBase, bytes));
      EXPECT_EQ(cpu.run_until(1'000'000).reason, StopReason::Lockup);
      EXPECT_EQ(cpu.read_u32(kCfsr), kPreciseBusFault);
      EXPECT_EQ(cpu.read_u32(kBfar), address);
      ASSERT_FALSE(diagnostics.errors().empty());
      EXPECT_EQ(diagnostics.errors().front().message,
                "read of unmapped address " + hex(address) + " is a bus fault");
    }
  }
}

}  // namespace
}  // namespace quarvel::sim::testing
