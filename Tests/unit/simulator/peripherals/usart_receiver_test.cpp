// USART2's receiver against RM0368 ("USART receiver", USART_SR): the terminal's 115200 8N1
// frames sampled at the USART's own bit time, RXNE at the stop bit, ORE when the firmware reads
// too late, IDLE a frame after the last character, FE and PE, 8 and 9 data bits with parity; and
// a probe program whose interrupt handler collects typed bytes as a command line would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "benches/core_program.h"
#include "benches/peripheral_bench.h"

namespace quarvel::sim::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr std::uint32_t kSr = 0x00, kDr = 0x04, kBrr = 0x08, kCr1 = 0x0C;
constexpr std::uint32_t kPe = 1U << 0, kFe = 1U << 1, kOre = 1U << 3, kIdle = 1U << 4,
                        kRxne = 1U << 5;
constexpr std::uint32_t kReceiverFlags = kPe | kFe | kOre | kIdle | kRxne;
constexpr std::uint32_t kRe = 1U << 2, kRxneIe = 1U << 5, kPs = 1U << 9, kPce = 1U << 10,
                        kM = 1U << 12, kUe = 1U << 13;
constexpr std::uint32_t kBrr115200 = 0x16D;  // 42 MHz / (16 x 22.8125): 730 core cycles a bit
constexpr Cycles kBit = 730;
// From the start edge to the middle of the stop bit of an 8-bit frame.
constexpr Cycles kToStopSample = 9 * kBit + kBit / 2;
constexpr Cycles kTerminalFrame = 7292;  // 10 bits at 115200 baud, at 84 MHz

struct RxBench : Bench {
  explicit RxBench(bool rx_pin_in_af7 = true) {
    bring_up_84mhz();
    if (rx_pin_in_af7) {
      port_a.write(0x20, 7U << 12, 4);                          // AFRL: PA3 AF7
      port_a.write(0x00, port_a.read(0x00, 4) | 0x2U << 6, 4);  // MODER: PA3 AF
    }
  }
  void enable(std::uint32_t cr1_format = 0, std::uint32_t brr = kBrr115200) {
    usart.write(kBrr, brr, 4);
    usart.write(kCr1, cr1_format | kUe | kRe, 4);
  }
  void type(const std::string& text) {
    for (const char c : text) {
      usart.receive(timeline.time_ps(), static_cast<std::uint8_t>(c));
    }
  }
  std::uint32_t sr() { return usart.read(kSr, 4); }
  std::uint32_t dr() { return usart.read(kDr, 4); }
  Cycles wait_flag(std::uint32_t flag) {
    return wait_for([&] { return (sr() & flag) != 0; });
  }
};

TEST(UsartReceiver, CharacterIsReadyAtItsStopBitAndReadClearsRxne) {
  RxBench b;
  b.enable();
  b.type("A");
  EXPECT_EQ(b.wait_flag(kRxne), kToStopSample);
  EXPECT_EQ(b.sr() & kReceiverFlags, kRxne);
  EXPECT_EQ(b.dr(), 'A');
  EXPECT_EQ(b.sr() & kRxne, 0U);
  EXPECT_TRUE(b.diagnostics.errors().empty()) << b.error_text();
}

TEST(UsartReceiver, BytesTypedFasterThanTheyAreReadArriveInOrderWhenReadInTime) {
  RxBench b;
  b.enable();
  const std::string text = "status\r";
  b.type(text);
  std::string got;
  while (got.size() < text.size() && b.wait_flag(kRxne) < 100'000) {
    got += static_cast<char>(b.dr());
  }
  EXPECT_EQ(got, text);
  EXPECT_EQ(b.sr() & kOre, 0U);
}

TEST(UsartReceiver, CharacterCompleteWhileRxneIsSetIsLostWithOre) {
  RxBench b;
  b.enable();
  b.type("xyz");
  b.run_for(3 * kTerminalFrame);  // the firmware does not read
  EXPECT_EQ(b.sr() & kReceiverFlags, kRxne | kOre);
  EXPECT_EQ(b.dr(), 'x');  // SR then DR: the first character, RXNE and ORE clear
  EXPECT_EQ(b.sr() & kReceiverFlags, 0U);
  b.run_for(10 * kTerminalFrame);
  EXPECT_EQ(b.sr() & kRxne, 0U);  // y and z are gone
}

TEST(UsartReceiver, IdleSetsOneFrameAfterTheLastCharacterAndOnlyOnce) {
  RxBench b;
  b.enable();
  b.type("ok");
  b.wait_flag(kRxne);
  b.dr();
  b.wait_flag(kRxne);
  b.dr();
  // The stop bit's second half, then ten idle bits.
  EXPECT_EQ(b.wait_flag(kIdle), kBit / 2 + 10 * kBit);
  EXPECT_EQ(b.sr() & kReceiverFlags, kIdle);
  b.dr();  // SR then DR clears IDLE
  EXPECT_EQ(b.sr() & kIdle, 0U);
  b.run_for(20 * kTerminalFrame);
  EXPECT_EQ(b.sr() & kIdle, 0U);  // not again without a new character
  b.type("!");                    // the line is busy again
  b.wait_flag(kRxne);
  EXPECT_EQ(b.dr(), '!');
  EXPECT_EQ(b.wait_flag(kIdle), kBit / 2 + 10 * kBit);
}

TEST(UsartReceiver, FrameFormatDecidesDataParityAndFramingFlags) {
  const struct {
    const char* what;
    std::uint32_t cr1;
    std::uint32_t brr;
    std::uint8_t sent;
    std::uint32_t dr;
    std::uint32_t flags;
  } cases[] = {
      {"8N1", 0, kBrr115200, 0x41, 0x41, kRxne},
      {"7 bits + even parity, parity right", kPce, kBrr115200, 0x41, 0x41, kRxne},
      {"7 bits + even parity, parity wrong", kPce, kBrr115200, 0xC1, 0xC1, kRxne | kPe},
      {"7 bits + odd parity, parity wrong", kPce | kPs, kBrr115200, 0x41, 0x41, kRxne | kPe},
      {"7 bits + odd parity, parity right", kPce | kPs, kBrr115200, 0xC1, 0xC1, kRxne},
      // With M the terminal's stop bit is the ninth data bit.
      {"9 bits", kM, kBrr115200, 0x41, 0x141, kRxne},
      {"8 bits + even parity, parity wrong", kM | kPce, kBrr115200, 0x41, 0x141, kRxne | kPe},
      {"8 bits + even parity, parity right", kM | kPce, kBrr115200, 0x43, 0x143, kRxne},
      // At twice the terminal's rate the stop bit is sampled inside the terminal's data bits.
      {"receiver at 230400 baud", 0, kBrr115200 / 2, 0x00, 0x00, kRxne | kFe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RxBench b;
    b.enable(c.cr1, c.brr);
    b.usart.receive(b.timeline.time_ps(), c.sent);
    b.wait_flag(kRxne);
    EXPECT_EQ(b.sr() & (kReceiverFlags & ~kIdle), c.flags);
    EXPECT_EQ(b.dr(), c.dr);
    EXPECT_EQ(b.sr() & (kPe | kFe), 0U);  // SR then DR cleared them
  }
}

TEST(UsartReceiver, ReceiverEnabledBeforeBrrReceivesOnceBrrIsSet) {
  RxBench b;
  b.usart.write(kCr1, kUe | kRe, 4);
  b.type("z");
  b.usart.write(kBrr, kBrr115200, 4);
  EXPECT_EQ(b.wait_flag(kRxne), kToStopSample);
  EXPECT_EQ(b.dr(), 'z');
  EXPECT_TRUE(b.diagnostics.errors().empty()) << b.error_text();
}

TEST(UsartReceiver, BytesSentWhileTheReceiverIsOffAreNotSeen) {
  RxBench b;
  b.usart.write(kBrr, kBrr115200, 4);
  b.usart.write(kCr1, kUe, 4);  // RE clear
  b.type("a");
  b.run_for(2 * kTerminalFrame);
  b.usart.write(kCr1, kUe | kRe, 4);
  b.run_for(2 * kTerminalFrame);
  EXPECT_EQ(b.sr() & kReceiverFlags, 0U);
  b.type("b");
  b.wait_flag(kRxne);
  EXPECT_EQ(b.dr(), 'b');
  EXPECT_TRUE(b.diagnostics.errors().empty()) << b.error_text();
}

TEST(UsartReceiver, BytesThatCannotBeReceivedAreReported) {
  const struct {
    const char* what;
    bool rx_pin_in_af7;
    std::uint32_t brr;
    const char* message;
  } cases[] = {
      {"RX pin not in AF7", false, kBrr115200, "PA3 is not in alternate function 7 (USART2_RX)"},
      {"BRR below 1", true, 0x0F, "BRR sets USARTDIV below 1 while the receiver is on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RxBench b(c.rx_pin_in_af7);
    b.enable(0, c.brr);
    b.type("ab");
    b.run_for(4 * kTerminalFrame);
    EXPECT_EQ(b.sr() & kRxne, 0U);
    ASSERT_THAT(b.error_sources(), ElementsAre("USART2")) << b.error_text();
    EXPECT_THAT(b.diagnostics.errors()[0].message, HasSubstr(c.message));
  }
}

TEST(UsartReceiver, RxneInterruptRisesWithTheCharacterAndFallsWithTheRead) {
  RxBench b;
  b.enable(kRxneIe);
  b.irq_changes.clear();
  b.type("q");
  b.wait_flag(kRxne);
  EXPECT_THAT(b.irq_changes, ElementsAre(std::pair{38, true}));
  b.dr();
  EXPECT_THAT(b.irq_changes, ElementsAre(std::pair{38, true}, std::pair{38, false}));
}

// An interrupt-driven command line: the handler stores each received byte in a ring at
// 0x20000100 and counts them at 0x20000000; main sleeps until four have come.
TEST(UsartReceiver, ProbeProgramCollectsTypedBytesInItsInterruptHandler) {
  const std::string program =
      "reset:\n"
      "  ldr r0, =0x40023800\n"
      "  movs r1, #1\n  str r1, [r0, #0x30]\n"       // AHB1ENR: GPIOA
      "  ldr r1, =0x20000\n  str r1, [r0, #0x40]\n"  // APB1ENR: USART2
      "  ldr r0, =0x40020000\n"
      "  ldr r1, [r0]\n  orr r1, r1, #0xA0\n  str r1, [r0]\n"  // MODER: PA2, PA3 AF
      "  ldr r1, =0x7700\n  str r1, [r0, #0x20]\n"             // AFRL: PA2, PA3 AF7
      "  ldr r0, =0x40004400\n"
      "  movs r1, #0x8B\n  str r1, [r0, #0x08]\n"                  // BRR: 115200 at 16 MHz
      "  ldr r1, =0x202C\n  str r1, [r0, #0x0C]\n"                 // CR1: UE RXNEIE TE RE
      "  ldr r2, =0xE000E104\n  movs r3, #0x40\n  str r3, [r2]\n"  // ISER1: IRQ 38
      "  ldr r4, =0x20000000\n"
      "wait:\n  wfi\n  ldr r5, [r4]\n  cmp r5, #4\n  bne wait\n"
      "  cpsid i\n  b .\n"
      "irq38:\n"
      "  ldr r0, =0x40004400\n  ldr r1, [r0, #0x04]\n"  // DR: clears RXNE
      "  ldr r2, =0x20000000\n  ldr r3, [r2]\n"
      "  add r12, r2, #0x100\n  strb r1, [r12, r3]\n"
      "  adds r3, #1\n  str r3, [r2]\n  bx lr\n";
  BareCore core(program);
  Chip chip(core.timeline, core.diagnostics, board_peripherals({"RCC", "GPIOA", "USART2"}),
            [&core](int irq, bool high) { core.cpu.set_irq_line(irq, high); });
  chip.attach_to(core.cpu);
  // Typed 1 ms in, after the set-up.
  for (const char c : std::string("led\r")) {
    chip.get<Usart>("USART2").receive(kPicosPerMilli, static_cast<std::uint8_t>(c));
  }
  ASSERT_EQ(core.run().reason, StopReason::Lockup);
  std::vector<std::uint8_t> got;
  for (std::uint32_t i = 0; i < 4; ++i) {
    got.push_back(static_cast<std::uint8_t>(core.word(0x20000100U + (i & ~3U)) >> (8 * (i % 4))));
  }
  EXPECT_THAT(got, ElementsAreArray({'l', 'e', 'd', '\r'}));
  EXPECT_TRUE(core.diagnostics.errors().empty());
}

}  // namespace
}  // namespace quarvel::sim::testing
