// The chip built from the board description: every model resets to its reset values, RCC's
// reset bits reset the model their row names and hold it in reset until released, models are
// named by their rows, rows are checked against their models and their order, and a bench of a
// few rows needs nothing but their names.
#include "board/chip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "benches/core_program.h"
#include "board/board_description.h"
#include "peripherals/rcc.h"

namespace quarvel::sim {
namespace {

struct ChipBench {
  Timeline timeline;
  Diagnostics diagnostics{timeline};
  Chip chip{timeline, diagnostics, board_peripherals()};
};

// Every word of a model's window as a debugger sees it.
std::vector<std::uint32_t> contents(const Peripheral& model, const PeripheralRow& row) {
  std::vector<std::uint32_t> words;
  for (std::uint32_t offset = 0; offset < row.size; offset += 4) {
    words.push_back(model.peek(offset, 4));
  }
  return words;
}

Peripheral& model_of(const Chip& chip, const PeripheralRow& row) {
  return chip.get<Peripheral>(row.name);
}

TEST(Chip, EveryModelResetsToItsResetValuesWithNothingLeftInFlight) {
  for (const PeripheralRow& row : board_peripherals()) {
    SCOPED_TRACE(std::string(row.name));
    ChipBench bench;
    Peripheral& model = model_of(bench.chip, row);
    const std::vector<std::uint32_t> at_reset = contents(model, row);
    for (std::uint32_t offset = 0; offset < row.size; offset += 4) {
      model.write(offset, 0x5A5A5A5AU, 4);  // start what can be started: clocks, frames, ...
    }
    bench.timeline.run_until(bench.timeline.now() + 1000);
    model.reset();
    EXPECT_EQ(contents(model, row), at_reset);
    bench.timeline.run_until(bench.timeline.now() + 100'000'000);  // nothing pending may land
    EXPECT_EQ(contents(model, row), at_reset);
  }
}

TEST(Chip, ResetBitResetsExactlyTheModelItsRowNames) {
  // A writable register of each model with a reset bit, and a value that is not its reset value.
  const struct {
    std::string_view name;
    std::uint32_t offset;
    std::uint32_t value;
  } cases[] = {
      {"PWR", 0x00, 0x0100},    // CR.DBP
      {"GPIOA", 0x08, 0xFF},    // OSPEEDR
      {"GPIOB", 0x08, 0xFF},    //
      {"GPIOC", 0x0C, 0x55},    // PUPDR
      {"GPIOH", 0x00, 0x05},    // MODER
      {"SYSCFG", 0x08, 0x2},    // EXTICR1
      {"USART2", 0x08, 0x16D},  // BRR
      {"I2C1", 0x04, 42},       // CR2.FREQ
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    ChipBench bench;
    Rcc& rcc = bench.chip.get<Rcc>("RCC");
    for (const auto& other : cases) {
      bench.chip.get<Peripheral>(other.name).write(other.offset, other.value, 4);
    }
    const ResetLine line = *peripheral_row(c.name).reset;
    rcc.write(line.rcc_offset, 1U << line.bit, 4);
    EXPECT_TRUE(rcc.held_in_reset(line));
    rcc.write(line.rcc_offset, 0, 4);
    EXPECT_FALSE(rcc.held_in_reset(line));
    for (const auto& other : cases) {
      const std::uint32_t now = bench.chip.get<Peripheral>(other.name).peek(other.offset, 4);
      if (other.name == c.name) {
        EXPECT_NE(now, other.value) << other.name << " kept its value through its reset";
      } else if (peripheral_row(other.name).reset == line) {
        ADD_FAILURE() << other.name << " shares a reset bit with " << c.name;
      } else {
        EXPECT_EQ(now, other.value) << other.name << " was reset by " << c.name << "'s bit";
      }
    }
  }
}

// I2C1 on the core's bus: CR2 written, then I2C1 held in reset (APB1RSTR.I2C1RST), written again,
// read, released, read, written and read. r4-r6 hold the three reads.
constexpr const char* kHeldInReset = R"(
reset:
  ldr r0, =0x40023800
  ldr r1, =0x00200000
  str r1, [r0, #0x40]
  ldr r2, =0x40005400
  movs r3, #42
  str r3, [r2, #4]
  str r1, [r0, #0x20]
  movs r3, #10
  str r3, [r2, #4]
  ldr r4, [r2, #4]
  movs r3, #0
  str r3, [r0, #0x20]
  ldr r5, [r2, #4]
  movs r3, #7
  str r3, [r2, #4]
  ldr r6, [r2, #4]
  ldr r7, =0x20000000
  stm r7, {r4-r6}
  cpsid i
  b .
)";

TEST(Chip, PeripheralHeldInResetIgnoresWritesUntilReleased) {
  testing::BareCore core(kHeldInReset);
  Chip chip{core.timeline, core.diagnostics, board_peripherals({"RCC", "GPIOB", "I2C1"})};
  chip.attach_to(core.cpu);
  ASSERT_EQ(core.run().reason, StopReason::Lockup);
  EXPECT_EQ(core.word(0x20000000), 0U);  // held: the reset value, the write ignored
  EXPECT_EQ(core.word(0x20000004), 0U);  // released: still the reset value
  EXPECT_EQ(core.word(0x20000008), 7U);  // running again
  ASSERT_EQ(core.diagnostics.errors().size(), 1U);
  EXPECT_EQ(core.diagnostics.errors()[0].source, "I2C1");
  EXPECT_THAT(core.diagnostics.errors()[0].message, ::testing::HasSubstr("held in reset"));
}

// Each boot counts itself in SRAM (which a reset keeps) and records APB1ENR and RCC_CSR as it
// finds them; the first boot enables USART2's clock and requests a system reset.
constexpr const char* kSystemReset = R"(
reset:
  ldr r4, =0x20000000
  ldr r5, [r4]
  adds r5, #1
  str r5, [r4]
  ldr r0, =0x40023800
  ldr r1, [r0, #0x40]
  str r1, [r4, #4]
  ldr r1, [r0, #0x74]
  str r1, [r4, #8]
  cmp r5, #2
  beq done
  ldr r1, =0x00020000
  str r1, [r0, #0x40]
  ldr r2, =0xE000ED0C
  ldr r3, =0x05FA0004
  str r3, [r2]
  dsb
  b .
done:
  cpsid i
  b .
)";

TEST(Chip, SystemResetRequestResetsTheCoreAndEveryModel) {
  testing::BareCore core(kSystemReset);
  Chip chip{core.timeline, core.diagnostics, board_peripherals()};
  chip.attach_to(core.cpu);
  ASSERT_EQ(core.run().reason, StopReason::Lockup);
  EXPECT_EQ(core.word(0x20000000), 2U);  // booted twice
  EXPECT_EQ(core.word(0x20000004), 0U);  // the clock enable did not survive the reset
  EXPECT_EQ(core.word(0x20000008) & 0x14000000U, 0x14000000U);  // CSR: SFTRSTF, PINRSTF
  EXPECT_EQ(core.word(0x20000008) & 0x08000000U, 0x08000000U);  // PORRSTF kept
  EXPECT_EQ(core.entries(), std::vector<int>{kExceptionReset});
  EXPECT_TRUE(core.diagnostics.errors().empty());
}

// A model is named by its row: its name() and the source of what it reports.
TEST(Chip, ModelsTakeTheirNamesFromTheirRows) {
  const struct {
    std::string_view row;
    std::string_view renamed;
    std::uint32_t dr;  // a write here with the peripheral disabled is reported
  } cases[] = {{"USART2", "USART6", 0x04}, {"I2C1", "I2C3", 0x10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.row));
    Timeline timeline;
    Diagnostics diagnostics{timeline};
    std::vector<PeripheralRow> rows = board_peripherals({"RCC", "GPIOA", "GPIOB", c.row});
    rows.back().name = c.renamed;
    const Chip chip(timeline, diagnostics, rows);
    Peripheral& model = chip.get<Peripheral>(c.renamed);
    EXPECT_EQ(model.name(), c.renamed);
    model.write(c.dr, 0x41, 4);
    ASSERT_EQ(diagnostics.errors().size(), 1U);
    EXPECT_EQ(diagnostics.errors()[0].source, c.renamed);
  }
}

TEST(Chip, RowsAreCheckedAgainstTheirOrder) {
  Timeline timeline;
  Diagnostics diagnostics{timeline};
  // USART2 needs the clock tree and GPIOA above it.
  EXPECT_THROW(Chip(timeline, diagnostics, board_peripherals({"RCC", "USART2"})), std::logic_error);
  EXPECT_THROW(board_peripherals({"RCC", "SDIO"}), std::out_of_range);
}

TEST(Chip, ModelsDriveTheNvicLinesTheirRowsList) {
  Timeline timeline;
  Diagnostics diagnostics{timeline};
  std::vector<std::pair<int, bool>> changes;
  Chip chip{timeline, diagnostics, board_peripherals({"RCC", "GPIOA", "USART2"}),
            [&](int irq, bool high) { changes.emplace_back(irq, high); }};
  auto& usart = chip.get<Peripheral>("USART2");
  usart.write(0x0C, 1U << 7, 4);  // CR1.TXEIE: TXE is set from reset
  usart.write(0x0C, 0, 4);
  EXPECT_EQ(changes, (std::vector<std::pair<int, bool>>{{38, true}, {38, false}}));
  // A row must list as many lines as its model drives.
  std::vector<PeripheralRow> rows = board_peripherals({"RCC"});
  rows[0].irqs.clear();
  EXPECT_THROW(Chip(timeline, diagnostics, rows), std::logic_error);
}

}  // namespace
}  // namespace quarvel::sim
