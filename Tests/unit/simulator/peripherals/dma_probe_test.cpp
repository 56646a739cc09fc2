// The DMA controllers on the core, with small register-level programs written from RM0368: the
// chip's RCC gates, the bus as the DMA masters it (flash, SRAM, a peripheral's data register with
// its side effects, and what no master reaches), the stream interrupts on their NVIC lines,
// USART2 sending by DMA1 stream 6 channel 4 at the pace its baud rate gives, ADC1's results
// collected by DMA2 stream 0, and SPI1 to a loopback by DMA2 both ways.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "benches/core_program.h"
#include "benches/error_messages.h"
#include "board/board_description.h"
#include "board/chip.h"
#include "peripherals/adc.h"
#include "peripherals/spi.h"
#include "peripherals/usart.h"

namespace quarvel::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::uint32_t kSeen = 0x20000004U;  // what the program saw at the end
constexpr std::uint32_t kDestination = 0x20000100U;

// A core with the whole chip on its bus, interrupts going to its NVIC.
struct ChipCore {
  explicit ChipCore(const std::string& body)
      : core(body),
        chip(core.timeline, core.diagnostics, board_peripherals(),
             [this](int irq, bool high) { core.cpu.set_irq_line(irq, high); }) {
    chip.attach_to(core.cpu);
  }
  std::vector<std::string> errors() const {
    return testing::error_messages(core.diagnostics, true);
  }
  testing::BareCore core;
  Chip chip;
};

// `address` = `value`, as the program writes it.
std::string store(std::uint32_t address, const std::string& value) {
  return "  ldr r0, =" + std::to_string(address) + "\n  ldr r1, =" + value + "\n  str r1, [r0]\n";
}
std::string store(std::uint32_t address, std::uint32_t value) {
  return store(address, std::to_string(value));
}

constexpr std::uint32_t kRccAhb1enr = 0x40023830U, kRccApb1enr = 0x40023840U;
constexpr std::uint32_t kDma2 = 0x40026400U, kDma1 = 0x40026000U;
constexpr std::uint32_t kS0cr = 0x10, kS0ndtr = 0x14, kS0par = 0x18, kS0m0ar = 0x1C;
constexpr std::uint32_t kS6cr = 0xA0, kS6ndtr = 0xA4, kS6par = 0xA8, kS6m0ar = 0xAC;
constexpr std::uint32_t kTeif0 = 1U << 3, kHtif0 = 1U << 4, kTcif0 = 1U << 5;

// DMA2 stream 0 copies four words memory to memory; the program waits for EN to clear and keeps
// LISR. The source and destination name what the DMA reaches and what it does not.
TEST(DmaOnTheCore, MemoryToMemoryReachesFlashAndSramAndNothingElse) {
  struct Case {
    const char* what;
    std::string source, destination;
    std::uint32_t flags;
    const char* reported;  // nullptr: nothing
  };
  const Case cases[] = {
      {"flash to SRAM", "words", std::to_string(kDestination), kHtif0 | kTcif0, nullptr},
      {"SRAM to SRAM", std::to_string(kDestination), "0x20000200", kHtif0 | kTcif0, nullptr},
      {"SRAM to flash", std::to_string(kDestination), "0x08000400", kTeif0,
       "write to 0x08000400 is a bus error"},
      {"the System Control Space, the core's own", "0xE000E010", std::to_string(kDestination),
       kTeif0, "read of 0xE000E010 is a bus error"},
      {"unmapped space", std::to_string(kDestination), "0x60000000", kTeif0,
       "write to 0x60000000 is a bus error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string program =
        "reset:\n" + store(kRccAhb1enr, 1U << 22) +
        // a first copy from flash, so that the SRAM-to-SRAM case has data to move on
        store(kDma2 + kS0par, "words") + store(kDma2 + kS0m0ar, kDestination) +
        store(kDma2 + kS0ndtr, 4) +
        store(kDma2 + kS0cr, (2U << 6) | (2U << 11) | (2U << 13) | (1U << 9) | (1U << 10) | 1U) +
        "  ldr r0, =0x40026410\n1:\n  ldr r1, [r0]\n  tst r1, #1\n  bne 1b\n" +
        store(kDma2 + 0x08, 0x3D) +  // LIFCR: its flags cleared
        store(kDma2 + kS0par, c.source) + store(kDma2 + kS0m0ar, c.destination) +
        store(kDma2 + kS0ndtr, 4) +
        store(kDma2 + kS0cr, (2U << 6) | (2U << 11) | (2U << 13) | (1U << 9) | (1U << 10) | 1U) +
        "  ldr r0, =0x40026410\n2:\n  ldr r1, [r0]\n  tst r1, #1\n  bne 2b\n"
        "  ldr r0, =0x40026400\n  ldr r1, [r0]\n  ldr r2, =0x20000004\n  str r1, [r2]\n"
        "  cpsid i\n  b .\n"
        "  .align 2\nwords:\n  .word 0x11111111, 0x22222222, 0x33333333, 0x44444444\n";
    ChipCore board(program);
    ASSERT_EQ(board.core.run().reason, StopReason::Lockup);
    EXPECT_EQ(board.core.word(kSeen), c.flags);
    for (unsigned i = 0; i < 4; ++i) {
      EXPECT_EQ(board.core.word(kDestination + 4 * i), 0x11111111U * (i + 1));
    }
    if (c.reported == nullptr) {
      EXPECT_THAT(board.errors(), IsEmpty());
    } else {
      ASSERT_EQ(board.errors().size(), 1U);
      EXPECT_THAT(board.errors()[0], HasSubstr(c.reported));
    }
  }
}

// USART2 at 16 MHz (HSI, APB1 undivided), BRR 0x8B: 139 clocks a bit, 1390 a frame. Enabling
// the transmitter sends an idle frame; DMA1 stream 6 channel 4 then writes "HELLO" from flash into
// DR on each TXE, so the five frames follow it back to back and TC sets 6 frames after the
// enable. The program reads DWT_CYCCNT just before the enable and again when it sees TC: its
// store, polling turn and reads add under 32 cycles, while a frame that waited for the DMA would
// add at least an item's 8 cycles (flash read, APB write) each, 40 over five. The stream's
// transfer-complete interrupt (IRQ 17) counts itself and clears TCIF.
TEST(DmaOnTheCore, Usart2SendsByDma1Stream6BackToBackAtItsBaudRate) {
  const std::string program =
      "reset:\n" + store(kRccAhb1enr, (1U << 0) | (1U << 21)) + store(kRccApb1enr, 1U << 17) +
      store(0xE000EDFCU, 1U << 24) + store(0xE0001000U, 1U) +  // DEMCR.TRCENA, CYCCNTENA
      "  ldr r0, =0x40020000\n  ldr r1, [r0]\n  orr r1, r1, #0x20\n  str r1, [r0]\n"  // PA2 AF
      + store(0x40020020U, 7U << 8) +                                                 // AF7
      store(0x40004408U, 0x8B) + store(0x40004414U, 1U << 7) +  // BRR, CR3.DMAT
      store(0xE000E100U, 1U << 17) +                            // ISER0: DMA1 stream 6
      store(kDma1 + kS6par, 0x40004404U) + store(kDma1 + kS6m0ar, "message") +
      store(kDma1 + kS6ndtr, 5) +
      "  ldr r5, =0xE0001004\n  ldr r0, =0x4000440C\n  ldr r1, =0x2008\n"
      "  ldr r6, [r5]\n  str r1, [r0]\n" +  // CR1: UE, TE
      store(0x40004400U, ~(1U << 6)) +      // SR: TC cleared before the DMA starts
      store(kDma1 + kS6cr, (4U << 25) | (1U << 10) | (1U << 6) | (1U << 4) | 1U) +
      "  ldr r0, =0x40004400\n1:\n  ldr r1, [r0]\n  tst r1, #0x40\n  beq 1b\n"
      "  ldr r7, [r5]\n  subs r7, r7, r6\n  ldr r2, =0x20000008\n  str r7, [r2]\n"
      "  cpsid i\n  b .\n"
      "irq17:\n" +
      store(kDma1 + 0x0C, 1U << 21) +  // HIFCR: CTCIF6
      "  ldr r2, =0x20000004\n  ldr r1, [r2]\n  adds r1, #1\n  str r1, [r2]\n  bx lr\n"
      "message:\n  .ascii \"HELLO\"\n";
  ChipCore board(program);
  std::vector<std::uint8_t> bytes;
  board.chip.get<Usart>("USART2").add_byte_listener(
      [&bytes](std::uint8_t byte) { bytes.push_back(byte); });
  ASSERT_EQ(board.core.run(50'000).reason, StopReason::Lockup);
  board.core.cpu.run_until(board.core.timeline.now() + 16'000);  // the terminal's last sample
  EXPECT_THAT(bytes, ElementsAre('H', 'E', 'L', 'L', 'O'));
  constexpr std::uint32_t kSixFrames = 6 * 1390;
  EXPECT_GE(board.core.word(0x20000008U), kSixFrames);
  EXPECT_LT(board.core.word(0x20000008U), kSixFrames + 32);
  EXPECT_EQ(board.core.word(kSeen), 1U);  // one transfer-complete interrupt
  EXPECT_THAT(board.errors(), IsEmpty());
}

// ADC1 converts PA0 (1.65 V), VREFINT and the temperature sensor in a scan; DMA2 stream 0
// channel 0 moves each result from DR into SRAM as a halfword, and the program waits for TCIF0.
TEST(DmaOnTheCore, Adc1SequenceByDma2Stream0) {
  const std::string program =
      "reset:\n" + store(kRccAhb1enr, 1U << 22) + store(0x40023844U, 1U << 8) +  // APB2ENR
      store(0x40012304U, 1U << 23) +                                             // CCR.TSVREFE
      store(0x40012004U, 1U << 8) +                                              // CR1.SCAN
      store(0x4001202CU, 2U << 20) +                                             // SQR1: L = 2
      store(0x40012034U, 0U | (17U << 5) | (18U << 10)) +                        // SQR3
      store(0x40012008U, (1U << 8) | 1U) +                                       // CR2: DMA, ADON
      store(kDma2 + kS0par, 0x4001204CU) + store(kDma2 + kS0m0ar, kDestination) +
      store(kDma2 + kS0ndtr, 3) +
      store(kDma2 + kS0cr, (1U << 11) | (1U << 13) | (1U << 10) | 1U) +  // 16 bits, MINC
      store(0x40012008U, (1U << 30) | (1U << 8) | 1U) +                  // SWSTART
      "  ldr r0, =0x40026400\n1:\n  ldr r1, [r0]\n  tst r1, #0x20\n  beq 1b\n"
      "  cpsid i\n  b .\n";
  ChipCore board(program);
  AnalogInputs inputs;
  inputs.volts[0] = 1.65;
  board.chip.get<Adc>("ADC1").set_inputs(inputs);
  ASSERT_EQ(board.core.run(100'000).reason, StopReason::Lockup);
  EXPECT_EQ(board.core.word(kDestination), 2048U | (1501U << 16));  // PA0, VREFINT
  EXPECT_EQ(board.core.word(kDestination + 4) & 0xFFFFU, 943U);     // temperature sensor
  EXPECT_THAT(board.errors(), IsEmpty());
}

// SPI1 as master with a loopback on its bus: DMA2 stream 3 channel 3 feeds DR from flash on TXE,
// stream 0 channel 3 empties it into SRAM on RXNE, and the program waits for stream 0's TCIF.
TEST(DmaOnTheCore, Spi1LoopbackByDma2BothWays) {
  constexpr std::uint32_t kS3cr = 0x58, kS3ndtr = 0x5C, kS3par = 0x60, kS3m0ar = 0x64;
  const std::string program =
      "reset:\n" + store(kRccAhb1enr, 1U << 22) + store(0x40023844U, 1U << 12) +  // SPI1 clock
      store(0x40013004U, 3U) +  // CR2: RXDMAEN, TXDMAEN
      store(kDma2 + kS0par, 0x4001300CU) + store(kDma2 + kS0m0ar, kDestination) +
      store(kDma2 + kS0ndtr, 4) + store(kDma2 + kS0cr, (3U << 25) | (1U << 10) | 1U) +
      store(kDma2 + kS3par, 0x4001300CU) + store(kDma2 + kS3m0ar, "message") +
      store(kDma2 + kS3ndtr, 4) + store(kDma2 + kS3cr, (3U << 25) | (1U << 10) | (1U << 6) | 1U) +
      store(0x40013000U, (1U << 2) | (1U << 9) | (1U << 8) | (1U << 6) | (1U << 3)) +  // CR1
      "  ldr r0, =0x40026400\n1:\n  ldr r1, [r0]\n  tst r1, #0x20\n  beq 1b\n"
      "  cpsid i\n  b .\n"
      "message:\n  .ascii \"SPI!\"\n";
  ChipCore board(program);
  SpiLoopback loopback;
  board.chip.get<Spi>("SPI1").attach(loopback);
  ASSERT_EQ(board.core.run(100'000).reason, StopReason::Lockup);
  EXPECT_EQ(board.core.word(kDestination), 0x21495053U);  // "SPI!"
  EXPECT_THAT(board.errors(), IsEmpty());
}

// The accelerations change only wall time while the DMA works beside the core: ADC1 converts PA0
// continuously into a circular buffer by DMA2 stream 4 (its half and complete interrupts, IRQ 60,
// counting), USART2 sends by DMA1 while the core counts in a delay loop (skipped when loop
// skipping is on) and then polls TC (fast-forwarded when that is on); DMA2 copies memory while
// the core polls EN. Every combination shows the same bytes, interrupts with their times,
// memory, registers and clock.
TEST(DmaOnTheCore, AccelerationsChangeNothingWhileTheDmaRuns) {
  const std::string program =
      "reset:\n" + store(kRccAhb1enr, (1U << 0) | (1U << 21) | (1U << 22)) +
      store(kRccApb1enr, 1U << 17) +
      "  ldr r0, =0x40020000\n  ldr r1, [r0]\n  orr r1, r1, #0x20\n  str r1, [r0]\n" +
      store(0x40020020U, 7U << 8) + store(0x40004408U, 0x8B) + store(0x40004414U, 1U << 7) +
      store(0x4000440CU, 0x2008) + store(0x40004400U, ~(1U << 6)) +
      store(0xE000E100U, (1U << 17) | (1U << 24)) +           // IRQ 17 here, IRQ 56 in ISER1
      store(0xE000E104U, (1U << 24) | (1U << 28)) +           // IRQ 56 and 60
      store(0x40023844U, 1U << 8) + store(0x40012010U, 7U) +  // ADC1 clock, SMPR2: 480 clocks
      store(0x40012304U, 3U << 16) +                          // CCR: ADCPRE /8
      store(kDma2 + 0x78, 0x4001204CU) + store(kDma2 + 0x7C, kDestination + 0x40) +
      store(kDma2 + 0x74, 2) +  // S4PAR, S4M0AR, S4NDTR
      store(kDma2 + 0x70, (1U << 13) | (1U << 11) | (1U << 10) | (1U << 8) | (1U << 4) | (1U << 3) |
                              1U) +  // S4CR: 16 bits, MINC, CIRC, TCIE, HTIE, EN
      store(0x40012008U, (1U << 9) | (1U << 8) | 2U | 1U) +  // CR2: DDS, DMA, CONT, ADON
      store(0x40012008U, (1U << 30) | (1U << 9) | (1U << 8) | 2U | 1U) +  // SWSTART
      store(kDma1 + kS6par, 0x40004404U) +
      store(kDma1 + kS6m0ar, "message") + store(kDma1 + kS6ndtr, 5) +
      store(kDma1 + kS6cr, (4U << 25) | (1U << 10) | (1U << 6) | (1U << 4) | 1U) +
      "  movs r3, #0\n1:\n  adds r3, #1\n  cmp r3, #200\n  bne 1b\n"
      "  ldr r0, =0x40004400\n2:\n  ldr r1, [r0]\n  tst r1, #0x40\n  beq 2b\n" +
      store(kDma2 + kS0par, "message") + store(kDma2 + kS0m0ar, kDestination) +
      store(kDma2 + kS0ndtr, 5) +
      store(kDma2 + kS0cr, (2U << 6) | (1U << 9) | (1U << 10) | (1U << 4) | 1U) +
      "  ldr r0, =0x40026410\n3:\n  ldr r1, [r0]\n  tst r1, #1\n  bne 3b\n"
      "  cpsid i\n  b .\n"
      "irq17:\n" +
      store(kDma1 + 0x0C, 1U << 21) + "  bx lr\n" + "irq56:\n" + store(kDma2 + 0x08, 0x3D) +
      "  bx lr\n"
      "irq60:\n" +
      store(kDma2 + 0x0C, 0x3D) +  // HIFCR: stream 4's flags
      "  ldr r2, =0x20000008\n  ldr r1, [r2]\n  adds r1, #1\n  str r1, [r2]\n  bx lr\n"
      "message:\n  .ascii \"HELLO\"\n";
  struct Seen {
    std::vector<std::string> items;
    std::uint64_t accelerated = 0;
  };
  const auto run = [&program](bool fast_forward, bool skip_loops) {
    ChipCore board(program);
    AnalogInputs inputs;
    inputs.volts[0] = 1.65;
    board.chip.get<Adc>("ADC1").set_inputs(inputs);
    board.core.cpu.set_fast_forward(fast_forward);
    board.core.cpu.set_skip_counting_loops(skip_loops);
    Seen seen;
    board.chip.get<Usart>("USART2").add_byte_listener([&seen, &board](std::uint8_t byte) {
      seen.items.push_back("byte " + std::to_string(byte) + " at " +
                           std::to_string(board.core.timeline.time_ps()));
    });
    const RunOutcome outcome = board.core.run(60'000);
    board.core.cpu.run_until(board.core.timeline.now() + 16'000);
    for (const ExceptionEvent& e : board.core.events) {
      seen.items.push_back("exception " + std::to_string(e.number) + " at " + std::to_string(e.at));
    }
    for (const std::uint32_t at :
         {kDestination, kDestination + 4, kDestination + 0x40, 0x20000008U}) {
      seen.items.push_back("word " + std::to_string(board.core.word(at)));
    }
    seen.items.push_back("stop " + std::to_string(static_cast<int>(outcome.reason)) + " at " +
                         std::to_string(board.core.timeline.now()) + " after " +
                         std::to_string(board.core.cpu.counts().instructions));
    seen.items.push_back(std::to_string(board.core.diagnostics.errors().size()) + " errors");
    seen.accelerated = board.core.cpu.counts().fast_forwarded + board.core.cpu.counts().skipped;
    return seen;
  };
  const Seen plain = run(false, false);
  EXPECT_EQ(plain.accelerated, 0U);
  EXPECT_THAT(plain.items, ::testing::Contains("word " + std::to_string(2048U | (2048U << 16))));
  EXPECT_THAT(plain.items, ::testing::Contains("0 errors"));
  for (const auto& [fast_forward, skip_loops] :
       {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
    SCOPED_TRACE(std::string(fast_forward ? "fast-forward" : "") +
                 (skip_loops ? " loop-skip" : ""));
    const Seen accelerated = run(fast_forward, skip_loops);
    EXPECT_GT(accelerated.accelerated, 0U);  // the case covers what it is meant to
    EXPECT_EQ(accelerated.items, plain.items);
  }
}

}  // namespace
}  // namespace quarvel::sim
