// GPIO ports, the external-interrupt lines and their routing through SYSCFG.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "benches/peripheral_bench.h"

namespace quarvel::sim::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Edge = std::pair<int, bool>;

// Drives the simulated GPIO ports and external-interrupt lines through register accesses and
// set_input_level, then checks registers, recorded errors and listener callbacks. The reset-value
// test builds its ports directly, while the others use a fresh Bench, so pin state and errors do
// not carry over between tests. Listeners append pin and level pairs in call order, which lets a
// test compare the whole edge history at once. In the EXTI test a level on port C passes through
// the SYSCFG routing to the pending flag and on to the interrupt request.
constexpr std::uint32_t kModer = 0x00, kOspeedr = 0x08, kPupdr = 0x0C, kIdr = 0x10, kOdr = 0x14,
                        kBsrr = 0x18, kLckr = 0x1C;
constexpr std::uint32_t kExtiImr = 0x00, kExtiRtsr = 0x08, kExtiFtsr = 0x0C, kExtiPr = 0x14;
constexpr std::uint32_t kSyscfgExticr4 = 0x14;
constexpr int kLed = 5;
constexpr int kButton = 13;

TEST(Gpio, ResetValuesKeepTheDebugPinsInAlternateFunction) {
  Timeline timeline;
  Diagnostics diagnostics{timeline};
  // The port's letter, the last of its name, gives its reset values and its EXTI port code.
  struct Case {
    std::string_view name;
    std::uint32_t moder, ospeedr, pupdr;
    unsigned port_index;
  };
  for (const Case c : {Case{"GPIOA", 0xA8000000U, 0x0C000000U, 0x64000000U, 0},
                       Case{"GPIOB", 0x00000280U, 0x000000C0U, 0x00000100U, 1},
                       Case{"GPIOC", 0, 0, 0, 2}, Case{"GPIOH", 0, 0, 0, 7}}) {
    SCOPED_TRACE(c.name);
    Gpio port(c.name, diagnostics);
    EXPECT_EQ(port.name(), c.name);
    EXPECT_EQ(port.read(kModer, 4), c.moder);
    EXPECT_EQ(port.read(kOspeedr, 4), c.ospeedr);
    EXPECT_EQ(port.read(kPupdr, 4), c.pupdr);
    EXPECT_EQ(port.port_index(), c.port_index);
  }
  Gpio port_a("GPIOA", diagnostics);
  EXPECT_EQ(port_a.read(kIdr, 4), 1U << 13 | 1U << 15);  // pulled up; PA14 pulled down
  EXPECT_EQ(port_a.mode(13), Gpio::Mode::Alternate);
  EXPECT_TRUE(diagnostics.errors().empty());
}

TEST(Gpio, BsrrSetsAndResetsAtomicallyAndTheLedIsTracedEdgeByEdge) {
  Bench b;
  std::vector<Edge> edges;
  b.port_a.add_output_listener([&](int pin, bool level) { edges.emplace_back(pin, level); });

  // LED driven low, then made an output: no glitch.
  b.port_a.write(kBsrr, 1U << (16 + kLed), 4);
  // Reading first keeps PA13 to PA15 in alternate function, and ORing in 01 is enough because
  // PA5's field is 00 after reset.
  b.port_a.write(kModer, b.port_a.read(kModer, 4) | 1U << (2 * kLed), 4);
  EXPECT_THAT(edges, IsEmpty());

  b.port_a.write(kBsrr, 1U << kLed, 4);                      // set
  b.port_a.write(kBsrr, 1U << kLed, 4);                      // set again: no edge
  b.port_a.write(kBsrr, 1U << (16 + kLed), 4);               // reset
  b.port_a.write(kBsrr, 1U << kLed | 1U << (16 + kLed), 4);  // both: set wins
  b.port_a.write(kBsrr, 1U << 6, 4);                         // PA6 is an input: no edge
  EXPECT_THAT(edges, ElementsAre(Edge{kLed, true}, Edge{kLed, false}, Edge{kLed, true}));
  // The output latch takes PA6's bit even though the pin is an input, so ODR reads 0x60 while the
  // listener saw nothing for pin 6.
  EXPECT_EQ(b.port_a.read(kOdr, 4), 1U << kLed | 1U << 6);
  EXPECT_TRUE(b.port_a.output_level(kLed));
  // Half-word write to the reset half.
  b.port_a.write(kBsrr + 2, 1U << kLed, 2);
  EXPECT_FALSE(b.port_a.output_level(kLed));

  // This check has to come before the BSRR read below, because that read itself records an error.
  EXPECT_TRUE(b.diagnostics.errors().empty());
  EXPECT_EQ(b.port_a.read(kBsrr, 4), 0U);
  EXPECT_THAT(b.error_sources(), ElementsAre("GPIOA"));  // BSRR is write-only
}

TEST(Gpio, LockedPinsKeepTheirConfiguration) {
  Bench b;
  // Writes the LCKR key sequence: bit 16 set, clear, then set again, with the same pin bits each
  // time. With complete false the last write is left out and the sequence stays open.
  const auto lock = [&](std::uint32_t pins, bool complete) {
    b.port_a.write(kLckr, 1U << 16 | pins, 4);
    b.port_a.write(kLckr, pins, 4);
    if (complete) {
      b.port_a.write(kLckr, 1U << 16 | pins, 4);
    }
    return b.port_a.read(kLckr, 4);
  };
  EXPECT_EQ(lock(1U << kLed, false), 1U << kLed);  // sequence not finished: LCKK clear
  b.port_a.write(kLckr, 1U << 16 | 1U << 6, 4);    // the pins changed: sequence broken
  b.port_a.write(kModer, 1U << (2 * kLed), 4);
  EXPECT_EQ(b.port_a.mode(kLed), Gpio::Mode::Output);

  EXPECT_EQ(lock(1U << kLed, true), 1U << 16 | 1U << kLed);
  // One write covers a locked and a free pin: the change to PA5 must be dropped while the one to
  // PA6 goes through.
  b.port_a.write(kModer, 1U << (2 * 6), 4);  // PA5 back to input, PA6 to output
  EXPECT_EQ(b.port_a.mode(kLed), Gpio::Mode::Output);
  EXPECT_EQ(b.port_a.mode(6), Gpio::Mode::Output);
}

TEST(Gpio, ExternalLevelsShowInIdrAndGiveEdges) {
  Bench b;
  std::vector<Edge> edges;
  b.port_c.add_input_edge_listener([&](int pin, bool level) { edges.emplace_back(pin, level); });
  // The line starts low, so this first call already counts as an edge. The repeat adds none, and
  // four calls give three edges.
  b.port_c.set_input_level(kButton, true);  // released: the board's pull-up
  b.port_c.set_input_level(kButton, true);
  b.port_c.set_input_level(kButton, false);  // pressed
  EXPECT_EQ(b.port_c.read(kIdr, 4), 0U);
  b.port_c.set_input_level(kButton, true);
  EXPECT_EQ(b.port_c.read(kIdr, 4), 1U << kButton);
  EXPECT_THAT(edges, ElementsAre(Edge{kButton, true}, Edge{kButton, false}, Edge{kButton, true}));
  // An analog pin's input path is off.
  b.port_c.write(kModer, 0x3U << (2 * kButton), 4);
  EXPECT_EQ(b.port_c.read(kIdr, 4), 0U);
}

TEST(Exti, ButtonPressPendsLine13OnlyWhenRoutedUnmaskedAndFallingEdgeEnabled) {
  // Each case that must not pend differs from the first in one respect: the routing, the mask or
  // the chosen edge.
  struct Case {
    const char* what;
    std::uint32_t port;  // EXTICR4 code for line 13
    std::uint32_t imr, rtsr, ftsr;
    bool pending;
  };
  constexpr std::uint32_t kLine = 1U << kButton;
  const Case cases[] = {
      {"routed to C, unmasked, falling", 2, kLine, 0, kLine, true},
      {"routed to A (reset routing)", 0, kLine, 0, kLine, false},
      {"masked", 2, 0, 0, kLine, false},
      {"rising edge only", 2, kLine, kLine, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    // Raised before the line is configured, so this rising edge meets the reset settings and the
    // later press is the edge under test.
    b.port_c.set_input_level(kButton, true);
    b.syscfg.write(kSyscfgExticr4, c.port << 4, 4);
    b.exti.write(kExtiImr, c.imr, 4);
    b.exti.write(kExtiRtsr, c.rtsr, 4);
    b.exti.write(kExtiFtsr, c.ftsr, 4);
    b.port_c.set_input_level(kButton, false);  // press
    EXPECT_EQ(b.exti.read(kExtiPr, 4), c.pending ? kLine : 0U);
    using Changes = std::vector<std::pair<int, bool>>;
    constexpr int kExti15To10 = 40;
    const Changes raised{{kExti15To10, true}};
    // irq_changes keeps growing through a case, so the check after the flag is cleared expects
    // both entries.
    const Changes raised_and_dropped{{kExti15To10, true}, {kExti15To10, false}};
    EXPECT_EQ(b.irq_changes, c.pending ? raised : Changes{});
    b.exti.write(kExtiPr, kLine, 4);  // rc_w1: the request drops with the flag
    EXPECT_EQ(b.exti.read(kExtiPr, 4), 0U);
    EXPECT_EQ(b.irq_changes, c.pending ? raised_and_dropped : Changes{});
    EXPECT_TRUE(b.diagnostics.errors().empty());
  }
}

}  // namespace
}  // namespace quarvel::sim::testing
