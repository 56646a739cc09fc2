// USART2 transmit timing and the bytes a 115200 8N1 terminal receives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "benches/peripheral_bench.h"

namespace quarvel::sim::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::uint32_t kSr = 0x00, kDr = 0x04, kBrr = 0x08, kCr1 = 0x0C, kCr2 = 0x10;
constexpr std::uint32_t kTc = 1U << 6, kTxe = 1U << 7;
constexpr std::uint32_t kTe = 1U << 3, kPce = 1U << 10, kUe = 1U << 13;
constexpr std::uint32_t kTwoStopBits = 0x2U << 12;
constexpr std::uint32_t kBrr115200 = 0x16D;  // 42 MHz / (16 x 22.8125)
constexpr Cycles kCharacter = 7300;          // 10 bits of 365 APB1 clocks, 2 core cycles each

struct UsartBench : Bench {
  std::vector<std::uint8_t> received;

  explicit UsartBench(bool tx_pin_in_af7 = true) {
    bring_up_84mhz();
    usart.add_byte_listener([this](std::uint8_t byte) { received.push_back(byte); });
    if (tx_pin_in_af7) {
      port_a.write(0x20, 7U << 8, 4);                           // AFRL: PA2 AF7
      port_a.write(0x00, port_a.read(0x00, 4) | 0x2U << 4, 4);  // MODER: PA2 AF
    }
  }
  // Line settings, then the transmitter on and its idle frame sent.
  void enable(std::uint32_t brr, std::uint32_t cr1_format = 0, std::uint32_t cr2 = 0) {
    usart.write(kBrr, brr, 4);
    usart.write(kCr2, cr2, 4);
    usart.write(kCr1, cr1_format | kUe | kTe, 4);
    wait_for([this] { return !timeline.next_event(); });
  }
  std::uint32_t sr() { return usart.read(kSr, 4); }
  Cycles wait_flag(std::uint32_t flag) {
    return wait_for([&] { return (sr() & flag) != 0; });
  }
  // As the firmware sends a byte: SR read, DR write, wait for TC; returns the cycles waited.
  Cycles send(std::uint8_t byte) {
    sr();
    usart.write(kDr, byte, 4);
    return wait_flag(kTc);
  }
  // Lets the terminal finish sampling.
  void drain() { run_for(84'000); }
};

TEST(Usart, TxeAndTcFollowTheCharacterTimeAt115200) {
  UsartBench b;
  b.usart.write(kBrr, kBrr115200, 4);
  EXPECT_EQ(b.usart.bit_cycles(), Cycles{730});
  b.usart.write(kCr1, kUe | kTe, 4);  // an idle frame goes out first

  EXPECT_EQ(b.sr(), kTxe | kTc);
  b.usart.write(kDr, 'A', 4);  // SR read then DR write: TC clears
  EXPECT_EQ(b.sr(), 0U);
  EXPECT_EQ(b.wait_flag(kTxe), kCharacter);  // the idle frame ends, 'A' moves to the shifter
  b.usart.write(kDr, 'B', 4);
  EXPECT_EQ(b.sr() & kTxe, 0U);
  EXPECT_EQ(b.wait_flag(kTxe), kCharacter);  // 'A' sent, 'B' moves to the shifter
  EXPECT_EQ(b.sr() & kTc, 0U);
  EXPECT_EQ(b.wait_flag(kTc), kCharacter);  // 'B' sent and nothing waits
  EXPECT_EQ(b.sr(), kTxe | kTc);
  b.usart.write(kSr, ~kTc, 4);  // TC also clears by writing 0
  EXPECT_EQ(b.sr(), kTxe);
  b.usart.write(kDr, 'C', 4);
  b.run_for(kCharacter);       // TC sets with no SR read after it
  b.usart.write(kDr, 'D', 4);  // so this write leaves TC set
  EXPECT_EQ(b.sr(), kTxe | kTc);

  b.drain();
  EXPECT_THAT(b.received, ElementsAre('A', 'B', 'C', 'D'));
  EXPECT_TRUE(b.diagnostics.errors().empty()) << b.error_text();
}

TEST(Usart, TerminalAt115200_8N1SeesWhatAMisconfiguredLineSends) {
  struct Case {
    const char* what;
    std::uint32_t brr, cr1_format, cr2;
    std::uint8_t sent;
    Cycles character;
    std::vector<std::uint8_t> seen;
  };
  const Case cases[] = {
      {"115200 8N1", kBrr115200, 0, 0, 'H', kCharacter, {'H'}},
      {"115200 8N2", kBrr115200, 0, kTwoStopBits, 'H', 8030, {'H'}},
      // Each sent bit lasts two terminal bits: 0x48 is seen as 0x80, then its tail as 0x98.
      {"57600 8N1", 0x2D9, 0, 0, 'H', 14580, {0x80, 0x98}},
      // 7 data bits and even parity: the parity bit (1 for 0x43) is the terminal's bit 7.
      {"115200 7E1", kBrr115200, kPce, 0, 0x43, kCharacter, {0xC3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsartBench b;
    b.enable(c.brr, c.cr1_format, c.cr2);
    EXPECT_EQ(b.send(c.sent), c.character);
    b.drain();
    EXPECT_THAT(b.received, ElementsAreArray(c.seen));
    EXPECT_TRUE(b.diagnostics.errors().empty()) << b.error_text();
  }
}

TEST(Usart, WritingDrWhileTxeIsClearLosesTheWaitingByte) {
  UsartBench b;
  b.enable(kBrr115200);
  b.sr();
  for (const char byte : {'A', 'B', 'C'}) {
    b.usart.write(kDr, static_cast<std::uint8_t>(byte), 4);
  }
  EXPECT_EQ(b.wait_flag(kTc), 2 * kCharacter);
  b.drain();
  EXPECT_THAT(b.received, ElementsAre('A', 'C'));
  ASSERT_THAT(b.error_sources(), ElementsAre("USART2"));
  EXPECT_THAT(b.diagnostics.errors()[0].message, HasSubstr("byte 0x42 still waiting"));
}

TEST(Usart, BytesDoNotReachTheLineUnlessPa2IsInAf7) {
  UsartBench b(false);
  b.enable(kBrr115200);
  EXPECT_EQ(b.send('A'), kCharacter);  // the transmitter runs as usual
  EXPECT_EQ(b.send('B'), kCharacter);
  b.drain();
  EXPECT_THAT(b.received, IsEmpty());
  ASSERT_THAT(b.error_sources(), ElementsAre("USART2"));  // once, not per byte
  EXPECT_THAT(b.diagnostics.errors()[0].message, HasSubstr("PA2"));
}

TEST(Usart, StalledTransmitterTakesNoByteUntilReleased) {
  UsartBench b;
  b.enable(kBrr115200);
  b.usart.set_stalled(true);
  b.sr();
  b.usart.write(kDr, 'A', 4);
  b.run_for(Cycles{84'000} * 20);  // 20 ms
  EXPECT_EQ(b.sr() & (kTxe | kTc), 0U);
  EXPECT_THAT(b.received, IsEmpty());
  b.usart.set_stalled(false);
  EXPECT_EQ(b.sr() & kTxe, kTxe);
  EXPECT_EQ(b.wait_flag(kTc), kCharacter);
  b.drain();
  EXPECT_THAT(b.received, ElementsAre('A'));
}

}  // namespace
}  // namespace quarvel::sim::testing
