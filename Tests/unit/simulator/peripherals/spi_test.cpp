// SPI1 to SPI4 as masters in SPI mode (RM0368 section 20), driven through their registers with no
// CPU on HSI (16 MHz, every APB clock 16 MHz) and a loopback on the bus: frame times from BR and
// DFF, TXE/RXNE/BSY through a transfer, OVR and MODF with their clearing sequences, the
// interrupt and what is reported. Also: every DMA route of the board names the request RM0368's
// mapping has on its stream and channel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "benches/error_messages.h"
#include "board/board_description.h"
#include "board/chip.h"
#include "peripherals/dma_request_map.h"
#include "peripherals/spi.h"

namespace quarvel::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::uint32_t kCr1 = 0x00, kCr2 = 0x04, kSr = 0x08, kDr = 0x0C;
constexpr std::uint32_t kMstr = 1U << 2, kSpe = 1U << 6, kSsi = 1U << 8, kSsm = 1U << 9,
                        kDff = 1U << 11;
constexpr std::uint32_t kErrie = 1U << 5, kRxneie = 1U << 6;
constexpr std::uint32_t kRxne = 1U << 0, kTxe = 1U << 1, kModf = 1U << 5, kOvr = 1U << 6,
                        kBsy = 1U << 7;
constexpr std::uint32_t baud(unsigned br) {
  return br << 3;
}
constexpr std::uint32_t kMaster = kMstr | kSsm | kSsi | kSpe;

struct SpiBench {
  explicit SpiBench(const char* name = "SPI1") : spi(chip.get<Spi>(name)) { spi.attach(loopback); }
  std::uint32_t sr() { return spi.read(kSr, 4); }
  Cycles wait_for(std::uint32_t flags) {
    const Cycles start = timeline.now();
    while ((sr() & flags) != flags && timeline.now() - start < 100'000) {
      timeline.run_until(timeline.now() + 1);
    }
    return timeline.now() - start;
  }
  std::vector<std::string> errors() const { return testing::error_messages(diagnostics); }

  Timeline timeline;
  Diagnostics diagnostics{timeline};
  std::vector<std::pair<int, bool>> irq_changes;
  Chip chip{timeline, diagnostics, board_peripherals({"RCC", "SPI1", "SPI2", "SPI3", "SPI4"}),
            [this](int irq, bool high) { irq_changes.emplace_back(irq, high); }};
  SpiLoopback loopback;
  Spi& spi;
};

TEST(Spi, AFrameTakesItsBitsAtPclkOverTheBaudDivider) {
  struct Case {
    const char* instance;
    std::uint32_t cr1;
    std::uint16_t sent;
    Cycles cycles;  // bits x 2^(BR+1) PCLK cycles of 1 core cycle
  };
  const Case cases[] = {
      {"SPI1", baud(0), 0xA5, 8 * 2},
      {"SPI2", baud(3), 0x5A, 8 * 16},
      {"SPI3", baud(7) | kDff, 0xBEEF, 16 * 256},
      {"SPI4", baud(1) | kDff, 0x1234, 16 * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instance);
    SpiBench b(c.instance);
    b.spi.write(kCr1, kMaster | c.cr1, 4);
    b.spi.write(kDr, c.sent, 4);
    EXPECT_EQ(b.sr() & (kTxe | kBsy), kTxe | kBsy);  // the shifter took it at once
    EXPECT_EQ(b.wait_for(kRxne), c.cycles);
    EXPECT_EQ(b.sr() & kBsy, 0U);
    EXPECT_EQ(b.spi.read(kDr, 4), c.sent);  // the loopback's answer
    EXPECT_EQ(b.sr(), kTxe);                // the read cleared RXNE
    EXPECT_THAT(b.errors(), ::testing::IsEmpty());
  }
}

TEST(Spi, TheTransmitBufferKeepsFramesBackToBack) {
  SpiBench b;
  b.spi.write(kCr1, kMaster | baud(2), 4);  // 64 cycles a frame
  b.spi.write(kDr, 0x11, 4);
  b.spi.write(kDr, 0x22, 4);  // waits in the buffer: TXE clear
  EXPECT_EQ(b.sr() & kTxe, 0U);
  EXPECT_EQ(b.wait_for(kRxne), 64U);
  EXPECT_EQ(b.sr() & (kTxe | kBsy), kTxe | kBsy);  // the second frame shifts on
  EXPECT_EQ(b.spi.read(kDr, 4), 0x11U);
  EXPECT_EQ(b.wait_for(kRxne), 64U);
  EXPECT_EQ(b.spi.read(kDr, 4), 0x22U);
  EXPECT_EQ(b.sr(), kTxe);
}

TEST(Spi, AFrameEndingWithRxneSetIsLostAsOvrClearedByDrThenSr) {
  SpiBench b;
  b.spi.write(kCr2, kErrie, 4);
  b.spi.write(kCr1, kMaster, 4);
  for (const std::uint16_t frame : {0x01, 0x02}) {
    b.spi.write(kDr, frame, 4);
    b.timeline.run_until(b.timeline.now() + 100);
  }
  EXPECT_EQ(b.sr() & (kRxne | kOvr), kRxne | kOvr);
  EXPECT_THAT(b.irq_changes, ElementsAre(std::pair{35, true}));
  EXPECT_EQ(b.spi.read(kDr, 4), 0x01U);  // the first frame; the second was lost
  EXPECT_EQ(b.sr() & kOvr, kOvr);        // this read still sees OVR, and clears it
  EXPECT_EQ(b.sr() & kOvr, 0U);
  EXPECT_THAT(b.irq_changes, ElementsAre(std::pair{35, true}, std::pair{35, false}));
}

TEST(Spi, NssLowBySoftwareInMasterModeIsAModeFault) {
  SpiBench b;
  b.spi.write(kCr2, kErrie, 4);
  b.spi.write(kCr1, kMstr | kSsm | kSpe, 4);  // SSI clear
  EXPECT_EQ(b.spi.read(kCr1, 4) & (kMstr | kSpe), 0U);
  EXPECT_EQ(b.sr() & kModf, kModf);  // this read arms the clearing
  EXPECT_THAT(b.irq_changes, ElementsAre(std::pair{35, true}));
  b.spi.write(kCr1, kMaster, 4);  // and the CR1 write completes it
  EXPECT_EQ(b.sr() & kModf, 0U);
  b.spi.write(kDr, 0x42, 4);
  EXPECT_EQ(b.wait_for(kRxne), 16U);
}

TEST(Spi, RxneRaisesTheInterruptWithItsEnable) {
  SpiBench b("SPI4");
  b.spi.write(kCr2, kRxneie, 4);
  b.spi.write(kCr1, kMaster, 4);
  b.spi.write(kDr, 0x33, 4);
  b.wait_for(kRxne);
  b.spi.read(kDr, 4);
  EXPECT_THAT(b.irq_changes, ElementsAre(std::pair{84, true}, std::pair{84, false}));
}

TEST(Spi, WhatIsNotModelledIsReported) {
  const struct {
    std::uint32_t cr1;
    const char* reported;
  } cases[] = {
      {kSpe, "slave mode is not modelled"},
      {kMstr | kSpe, "NSS pin as input is not modelled"},
      {kMaster | (1U << 13), "CRCEN"},
      {kMaster | (1U << 15), "BIDIMODE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    SpiBench b;
    b.spi.write(kCr1, c.cr1, 4);
    ASSERT_EQ(b.errors().size(), 1U);
    EXPECT_THAT(b.errors()[0], HasSubstr(c.reported));
  }
}

TEST(Spi, AFrameWithNoDeviceReadsZeroAndIsReportedOnce) {
  Timeline timeline;
  Diagnostics diagnostics{timeline};
  Chip chip{timeline, diagnostics, board_peripherals({"RCC", "SPI2"})};
  Spi& spi = chip.get<Spi>("SPI2");
  spi.write(kCr1, kMaster, 4);
  for (const std::uint16_t frame : {0x55, 0x66}) {
    spi.write(kDr, frame, 4);
    timeline.run_until(timeline.now() + 100);
    EXPECT_EQ(spi.read(kDr, 4), 0U);
  }
  ASSERT_EQ(diagnostics.errors().size(), 1U);
  EXPECT_THAT(diagnostics.errors()[0].message, HasSubstr("no device on the bus"));
}

TEST(DmaRoutes, EachNamesTheRequestRm0368MapsToItsStreamAndChannel) {
  for (const PeripheralRow& row : board_peripherals()) {
    for (const DmaRoute& route : row.dma) {
      SCOPED_TRACE(std::string(row.name) + " " + std::string(route.request));
      const unsigned controller = route.controller == "DMA1" ? 1U : 2U;
      EXPECT_THAT(std::string(dma_request_name(controller, route.stream, route.channel)),
                  HasSubstr(std::string(route.request)));
      EXPECT_TRUE(route.request.starts_with(row.name));
    }
  }
}

}  // namespace
}  // namespace quarvel::sim
