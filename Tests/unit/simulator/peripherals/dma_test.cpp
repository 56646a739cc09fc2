// The DMA controllers (RM0368 section 9) driven through their registers with no CPU: a bus of
// the test's own records every access the controller makes as a master, with its cycle, so the
// order, the data and the timing of each item are seen. Requests are driven by hand as the
// peripherals drive them, as levels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "benches/error_messages.h"
#include "board/board_description.h"
#include "board/chip.h"
#include "core/bus_master.h"
#include "peripherals/dma.h"

namespace quarvel::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Programs DMA streams through their registers and compares the bus accesses, flags, interrupt
// changes and error reports that follow. A test writes addresses and count first and EN last, then
// lets the shared timeline run; the controller calls back into `TestBus`, which logs each
// successful access with its cycle. Peripheral transfers also need a wired request, which the
// bus's data register can drop as a peripheral would. Memory-to-memory streams start on EN alone.
// Every bench starts with fresh controllers, so flags and logs do not carry over between cases.
constexpr std::uint32_t kLisr = 0x00, kHisr = 0x04, kLifcr = 0x08;
// Bit places for stream 0; `flags` moves them to another stream's place.
constexpr std::uint32_t kTeif = 1U << 3, kHtif = 1U << 4, kTcif = 1U << 5;
constexpr std::uint32_t kEn = 1U << 0, kTeie = 1U << 2, kHtie = 1U << 3, kTcie = 1U << 4,
                        kCirc = 1U << 8, kPinc = 1U << 9, kMinc = 1U << 10, kDbm = 1U << 18,
                        kCt = 1U << 19;
constexpr std::uint32_t kToMemory = 0U << 6, kToPeripheral = 1U << 6, kMemToMem = 2U << 6;
constexpr std::uint32_t kDmdis = 1U << 2;
// Gives the two-bit size code in PSIZE: 1 byte is 0, 2 bytes 1, and any other argument counts as a
// word, 2. So `psize(4)` is 2 << 11 = 0x1000.
constexpr std::uint32_t psize(unsigned bytes) {
  return (bytes == 1 ? 0U : bytes == 2 ? 1U : 2U) << 11;
}
constexpr std::uint32_t msize(unsigned bytes) {
  return (bytes == 1 ? 0U : bytes == 2 ? 1U : 2U) << 13;
}
constexpr std::uint32_t priority(unsigned level) {
  return level << 16;
}
constexpr std::uint32_t channel(unsigned n) {
  return n << 25;
}

// The streams' register blocks are 0x18 bytes apart from 0x10 on, so stream 6 has its CR at 0x10 +
// 0x90 = 0xA0. The helpers below add their offset to this.
constexpr std::uint32_t cr(unsigned stream) {
  return 0x10 + 0x18 * stream;
}
constexpr std::uint32_t ndtr(unsigned stream) {
  return cr(stream) + 0x04;
}
constexpr std::uint32_t par(unsigned stream) {
  return cr(stream) + 0x08;
}
constexpr std::uint32_t m0ar(unsigned stream) {
  return cr(stream) + 0x0C;
}
constexpr std::uint32_t m1ar(unsigned stream) {
  return cr(stream) + 0x10;
}
constexpr std::uint32_t fcr(unsigned stream) {
  return cr(stream) + 0x14;
}
// A stream's flags in LISR/HISR, at their place.
constexpr std::uint32_t flags(unsigned stream, std::uint32_t bits) {
  // Four streams share a status register, and the spacing between their flag groups is uneven.
  // Stream 5 takes 5 % 4 = 1, hence shift 6, and its TCIF is 0x20 << 6 = 0x800. The caller must
  // choose LISR for streams 0 to 3 and HISR for 4 to 7.
  constexpr unsigned kShift[] = {0, 6, 16, 22};
  return bits << kShift[stream % 4];
}

constexpr std::uint32_t kRam = 0x20000000U, kRamSize = 0x1000;
constexpr std::uint32_t kDataRegister = 0x40004404U;  // an APB1 data register of the test's bus
constexpr unsigned kApbWait = 2;                      // HCLK / PCLK1 = 2, as at 84 MHz

// Equality covers the cycle as well as the data, so a correct transfer at the wrong time fails the
// comparison.
struct Access {
  Cycles at;
  bool write;
  std::uint32_t address;
  std::uint32_t value;
  bool operator==(const Access&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. It must stay
// in the same namespace as `Access`.
void PrintTo(const Access& a, std::ostream* os) {
  *os << (a.write ? "write " : "read ") << std::hex << a.value << " @" << a.address << std::dec
      << " at " << a.at;
}

// SRAM at kRam and one APB data register: reads of it give 0xA0, 0xA1, ...; an access to it is
// what a peripheral takes as the acknowledge of its request (`on_data_register`). Anything else
// is a bus error.
struct TestBus final : BusMaster {
  // Keeps a reference to the clock, which must outlive the bus.
  explicit TestBus(const Timeline& clock) : timeline(clock) {}
  MasterAccess master_read(std::uint32_t address, unsigned size) override {
    MasterAccess access;
    if (address == kDataRegister) {
      // Each read yields a new value, so a lost or repeated read shows up in the data that reaches
      // memory.
      access = {.ok = true, .value = next_data++, .bus_wait = kApbWait};
      // The acknowledge runs inside the access, so the request can fall before the controller has
      // finished the item and looks for the next one.
      acknowledge();
    } else if (address >= kRam && address + size <= kRam + kRamSize) {
      // The whole access has to fit: a word at 0x20000FFC ends exactly at the limit and passes,
      // one at 0x20000FFE does not.
      access.ok = true;
      for (unsigned b = 0; b < size; ++b) {
        // Bytes are assembled least significant first, as on the Cortex-M bus: 0x10, 0x11, 0x12,
        // 0x13 read as the word 0x13121110.
        access.value |= std::uint32_t{ram[address - kRam + b]} << (8 * b);
      }
    }
    // Only accesses that succeed are logged. A bus error has to be seen through the stream's flags
    // and the diagnostics instead.
    if (access.ok) {
      log.push_back({timeline.now(), false, address, access.value});
    }
    return access;
  }
  MasterAccess master_write(std::uint32_t address, std::uint32_t value, unsigned size) override {
    MasterAccess access;
    if (address == kDataRegister) {
      access = {.ok = true, .bus_wait = kApbWait};
      acknowledge();
    } else if (address >= kRam && address + size <= kRam + kRamSize) {
      access.ok = true;
      for (unsigned b = 0; b < size; ++b) {
        ram[address - kRam + b] = static_cast<std::uint8_t>(value >> (8 * b));
      }
    }
    if (access.ok) {
      log.push_back({timeline.now(), true, address, value});
    }
    return access;
  }
  std::uint32_t ram_word(std::uint32_t address) const {
    std::uint32_t value = 0;
    for (unsigned b = 0; b < 4; ++b) {
      value |= std::uint32_t{ram[address - kRam + b]} << (8 * b);
    }
    return value;
  }

  void acknowledge() const {
    // Calling an empty `std::function` throws, so a test that holds its request high can leave the
    // callback unset.
    if (on_data_register) {
      on_data_register();
    }
  }

  const Timeline& timeline;
  std::function<void()> on_data_register;
  // The parentheses select the constructor that takes a size and gives 4096 zero bytes; a braced
  // list would mean one element.
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamSize);
  std::uint32_t next_data = 0xA0;
  std::vector<Access> log;
};

struct DmaBench {
  DmaBench() {
    // The first 64 bytes hold 0x10 to 0x4F, all different, so a logged value tells which address
    // it came from.
    for (unsigned i = 0; i < 64; ++i) {
      bus.ram[i] = static_cast<std::uint8_t>(0x10 + i);
    }
    dma1.connect(bus);
    dma2.connect(bus);
  }
  // A peripheral's request on `stream`'s `channel`, wired as a model's would be: raised once and
  // held until the DMA accesses the data register, then the item runs out.
  void serve_one(Dma& dma, unsigned stream, unsigned channel) {
    // Wiring marks the request as driven by a model. Enabling a stream whose request is not wired
    // is reported as an error.
    dma.wire(stream, channel);
    // Installed before the request goes up, so that the first access already drops it and just one
    // item moves. It stays in place after the call until the next call replaces it, and it refers
    // to `dma`.
    bus.on_data_register = [&dma, stream, channel] { dma.request(stream, channel, false); };
    dma.request(stream, channel, true);
    run_out();
  }
  void run_for(Cycles cycles) { timeline.run_until(timeline.now() + cycles); }
  // Simulated cycles, far more than the transfers here need: the longest timed case makes its last
  // access at cycle 17.
  void run_out() { timeline.run_until(timeline.now() + 100'000); }
  std::vector<std::string> errors() const { return testing::error_messages(diagnostics, true); }

  // Members are built in this order and depend on it: the diagnostics and the chip use the
  // timeline, and the chip's interrupt callback appends to `irq_changes`, which therefore has to
  // exist first.
  Timeline timeline;
  Diagnostics diagnostics{timeline};
  std::vector<std::pair<int, bool>> irq_changes;
  Chip chip{timeline, diagnostics, board_peripherals({"DMA1", "DMA2"}),
            [this](int irq, bool high) { irq_changes.emplace_back(irq, high); }};
  Dma& dma1 = chip.get<Dma>("DMA1");
  Dma& dma2 = chip.get<Dma>("DMA2");
  TestBus bus{timeline};
};

// An item takes 1 cycle of arbitration, then 2 of set-up before each of its read and write, whose
// data phases take 1 cycle in SRAM and 1 + kApbWait at the APB register.
TEST(Dma, EachModeMovesItsItemsInOrderAtTheirCycles) {
  struct Case {
    const char* what;
    unsigned controller, stream, requested_channel;
    std::uint32_t cr, par, m0ar, items;
    std::vector<Access> accesses;  // cycles from the enable
  };
  // Following the first case: the read comes at 1 + 2 = 3, its data phase ends at 4, and two more
  // cycles put the write at 6. That ends at 7, so the next item reads at 7 + 3 = 10. An APB write
  // at 6 lasts until 9 instead, which moves the next read to 12; an APB read at 3 ends at 6 and
  // puts the memory write at 8.
  const Case cases[] = {
      {"memory to memory, words, both incrementing",
       2,
       0,
       0,
       kMemToMem | psize(4) | msize(4) | kPinc | kMinc,
       kRam,
       kRam + 0x100,
       2,
       {{3, false, kRam, 0x13121110},
        {6, true, kRam + 0x100, 0x13121110},
        {10, false, kRam + 4, 0x17161514},
        {13, true, kRam + 0x104, 0x17161514}}},
      {"memory to memory, halfwords, the source fixed",
       2,
       3,
       0,
       kMemToMem | psize(2) | msize(2) | kMinc,
       kRam,
       kRam + 0x100,
       2,
       {{3, false, kRam, 0x1110},
        {6, true, kRam + 0x100, 0x1110},
        {10, false, kRam, 0x1110},
        {13, true, kRam + 0x102, 0x1110}}},
      {"memory to peripheral, bytes: the APB write's data phase is 3 cycles",
       1,
       6,
       4,
       kToPeripheral | psize(1) | kMinc | channel(4),
       kDataRegister,
       kRam,
       2,
       {{3, false, kRam, 0x10},
        {6, true, kDataRegister, 0x10},
        {12, false, kRam + 1, 0x11},
        {15, true, kDataRegister, 0x11}}},
      {"peripheral to memory, bytes: the APB read's data phase is 3 cycles",
       1,
       5,
       4,
       kToMemory | psize(1) | kMinc | channel(4),
       kDataRegister,
       kRam + 0x200,
       2,
       {{3, false, kDataRegister, 0xA0},
        {8, true, kRam + 0x200, 0xA0},
        {12, false, kDataRegister, 0xA1},
        {17, true, kRam + 0x201, 0xA1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DmaBench b;
    Dma& dma = c.controller == 1 ? b.dma1 : b.dma2;
    dma.write(par(c.stream), c.par, 4);
    dma.write(m0ar(c.stream), c.m0ar, 4);
    dma.write(ndtr(c.stream), c.items, 4);
    // Memory-to-memory streams have no request to wait for. The others are wired before EN is set,
    // and the callback stays empty, so the request never falls.
    if ((c.cr & (3U << 6)) != kMemToMem) {
      dma.wire(c.stream, c.requested_channel);
      dma.request(c.stream, c.requested_channel, true);  // held high: an item each time
    }
    const Cycles enabled = b.timeline.now();
    dma.write(cr(c.stream), c.cr | kEn, 4);
    b.run_out();
    std::vector<Access> expected = c.accesses;
    for (Access& a : expected) {
      a.at += enabled;
    }
    EXPECT_THAT(b.bus.log, ElementsAreArray(expected));
    EXPECT_EQ(dma.read(ndtr(c.stream), 4), 0U);
    EXPECT_EQ(dma.read(cr(c.stream), 4) & kEn, 0U);  // the stream ends by itself
    const bool memory_to_memory = (c.cr & (3U << 6)) == kMemToMem;
    EXPECT_EQ((dma.read(fcr(c.stream), 4) & kDmdis) != 0, memory_to_memory);  // set by hardware
    const std::uint32_t status = dma.read(c.stream < 4 ? kLisr : kHisr, 4);
    // Comparing the whole register also proves that TEIF is clear and that no other stream has set
    // a flag.
    EXPECT_EQ(status, flags(c.stream, kHtif | kTcif));
    EXPECT_THAT(b.errors(), ::testing::IsEmpty());
  }
}

TEST(Dma, AStreamWaitsForItsRequestOnItsOwnChannel) {
  DmaBench b;
  b.dma1.wire(6, 4);
  b.dma1.write(par(6), kDataRegister, 4);
  b.dma1.write(m0ar(6), kRam, 4);
  b.dma1.write(ndtr(6), 3, 4);
  b.dma1.write(cr(6), kToPeripheral | psize(1) | kMinc | channel(4) | kEn, 4);
  // Channel 3 was never selected in CR, so the stream must stay idle however long this request is
  // held.
  b.dma1.request(6, 3, true);  // another channel's request: not this stream's
  b.run_out();
  EXPECT_TRUE(b.bus.log.empty());
  b.serve_one(b.dma1, 6, 4);
  // One item is two accesses, the SRAM read and the write to the data register, after which NDTR
  // has gone from 3 to 2.
  EXPECT_EQ(b.bus.log.size(), 2U);
  EXPECT_EQ(b.dma1.read(ndtr(6), 4), 2U);
  EXPECT_EQ(b.dma1.read(kHisr, 4), 0U);  // 2 of 3 left: not yet half
}

TEST(Dma, FlagsFollowNdtrInNormalCircularAndDoubleBufferMode) {
  struct Item {
    std::uint32_t written_to;  // offset from kRam
    std::uint32_t flags;       // the stream's flags after it
    bool ct;                   // CT after it
  };
  struct Case {
    const char* what;
    std::uint32_t mode, items;
    std::vector<Item> sequence;
  };
  // The flags are never cleared between items, so they accumulate. With 2 items HTIF comes after
  // the first and TCIF after the second, and the third item shows the reload: offset 0 in circular
  // mode, offset 0x100 in the second buffer with double buffering.
  const Case cases[] = {
      {"normal, 4 items: HTIF after 2, TCIF after 4",
       0,
       4,
       {{0, 0, false}, {1, kHtif, false}, {2, kHtif, false}, {3, kHtif | kTcif, false}}},
      {"circular, 2 items: the count and the address reload",
       kCirc,
       2,
       {{0, kHtif, false}, {1, kHtif | kTcif, false}, {0, kHtif | kTcif, false}}},
      {"double buffer, 2 items: CT toggles to the other buffer at each reload",
       kDbm,
       2,
       {{0, kHtif, false},
        {1, kHtif | kTcif, true},
        {0x100, kHtif | kTcif, true},
        {0x101, kHtif | kTcif, false},
        {0, kHtif | kTcif, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DmaBench b;
    b.dma1.write(par(5), kDataRegister, 4);
    b.dma1.write(m0ar(5), kRam, 4);
    // Written in each case, though only double-buffer mode uses it; the other two must never write
    // to offset 0x100.
    b.dma1.write(m1ar(5), kRam + 0x100, 4);
    b.dma1.write(ndtr(5), c.items, 4);
    b.dma1.write(cr(5), kToMemory | psize(1) | kMinc | channel(4) | c.mode | kEn, 4);
    for (const Item& item : c.sequence) {
      b.serve_one(b.dma1, 5, 4);
      ASSERT_FALSE(b.bus.log.empty());
      // The last access of a peripheral-to-memory item is its memory write, so the log's end gives
      // the destination.
      EXPECT_EQ(b.bus.log.back().address, kRam + item.written_to);
      EXPECT_EQ(b.dma1.read(kHisr, 4), flags(5, item.flags));
      EXPECT_EQ((b.dma1.read(cr(5), 4) & kCt) != 0, item.ct);
    }
    // A normal transfer switches its stream off at the end, while the circular and double-buffer
    // modes keep running.
    EXPECT_EQ(b.dma1.read(cr(5), 4) & kEn, c.mode == 0 ? 0U : kEn);
  }
}

TEST(Dma, TheHigherPriorityStreamMovesFirstAndTheLowerNumberWinsATie) {
  struct Case {
    const char* what;
    unsigned level_of_stream_1, level_of_stream_4;
    std::vector<std::uint32_t> written;  // the destinations in order
  };
  const Case cases[] = {
      {"stream 4 very high, stream 1 low",
       0,
       3,
       {kRam + 0x400, kRam + 0x404, kRam + 0x100, kRam + 0x104}},
      {"both medium: stream 1 first",
       1,
       1,
       {kRam + 0x100, kRam + 0x104, kRam + 0x400, kRam + 0x404}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DmaBench b;
    for (const auto& [stream, level, to] : {std::tuple{1U, c.level_of_stream_1, kRam + 0x100},
                                            std::tuple{4U, c.level_of_stream_4, kRam + 0x400}}) {
      b.dma2.write(par(stream), kRam, 4);
      b.dma2.write(m0ar(stream), to, 4);
      b.dma2.write(ndtr(stream), 2, 4);
      // Configured without EN, because a stream enabled here could be chosen before the other one
      // is ready to compete.
      b.dma2.write(cr(stream), kMemToMem | psize(4) | msize(4) | kMinc | priority(level), 4);
    }
    // Both enabled in the same cycle: the arbiter sees both when it first chooses.
    b.timeline.schedule_in(1, [&b] {
      b.dma2.write(cr(1), b.dma2.read(cr(1), 4) | kEn, 4);
      b.dma2.write(cr(4), b.dma2.read(cr(4), 4) | kEn, 4);
    });
    b.run_out();
    std::vector<std::uint32_t> written;
    // Both streams read the same fixed source, so only the write addresses tell them apart. The
    // winner moves both of its items before the other stream starts, since it wins again when the
    // second item is chosen.
    for (const Access& a : b.bus.log) {
      if (a.write) {
        written.push_back(a.address);
      }
    }
    EXPECT_THAT(written, ElementsAreArray(c.written));
  }
}

// The read from SRAM succeeds and the write fails, so the error strikes halfway through the first
// item. The stream stops there with NDTR still at 4.
TEST(Dma, ABusErrorSetsTeifDisablesTheStreamAndRaisesItsInterrupt) {
  DmaBench b;
  b.dma2.write(par(5), kRam, 4);
  b.dma2.write(m0ar(5), 0x60000000U, 4);  // nothing answers there
  b.dma2.write(ndtr(5), 4, 4);
  b.dma2.write(cr(5), kMemToMem | psize(4) | msize(4) | kTeie | kEn, 4);
  b.run_out();
  EXPECT_EQ(b.dma2.read(kHisr, 4), flags(5, kTeif));
  EXPECT_EQ(b.dma2.read(cr(5), 4) & kEn, 0U);
  EXPECT_EQ(b.dma2.read(ndtr(5), 4), 4U);                        // the item was not counted
  EXPECT_THAT(b.irq_changes, ElementsAre(std::pair{68, true}));  // DMA2 stream 5
  ASSERT_EQ(b.errors().size(), 1U);
  EXPECT_THAT(b.errors()[0], HasSubstr("write to 0x60000000 is a bus error"));
  // Stream 5 is cleared through HIFCR, 4 bytes above LIFCR. Clearing the flag is also what lowers
  // the interrupt line, hence the second change in the list.
  b.dma2.write(kLifcr + 4, flags(5, kTeif), 4);  // HIFCR
  EXPECT_EQ(b.dma2.read(kHisr, 4), 0U);
  EXPECT_THAT(b.irq_changes, ElementsAre(std::pair{68, true}, std::pair{68, false}));
}

TEST(Dma, EachFlagRaisesTheStreamInterruptOnlyWithItsEnable) {
  struct Case {
    const char* what;
    unsigned stream;
    std::uint32_t enables;
    int irq;
    bool raised;
  };
  // Every case moves two words and sets both HTIF and TCIF, so the enables alone decide whether
  // the line rises. For the last row the interrupt number is not compared, because no change at
  // all is expected.
  const Case cases[] = {
      {"TCIE, DMA2 stream 0", 0, kTcie, 56, true},
      {"HTIE, DMA2 stream 7", 7, kHtie, 70, true},
      {"TEIE only: no error, no interrupt", 3, kTeie, 59, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DmaBench b;
    b.dma2.write(par(c.stream), kRam, 4);
    b.dma2.write(m0ar(c.stream), kRam + 0x100, 4);
    b.dma2.write(ndtr(c.stream), 2, 4);
    b.dma2.write(cr(c.stream), kMemToMem | psize(4) | msize(4) | c.enables | kEn, 4);
    b.run_out();
    EXPECT_EQ(b.dma2.read(c.stream < 4 ? kLisr : kHisr, 4), flags(c.stream, kHtif | kTcif));
    if (c.raised) {
      // Exactly one change: the line goes high and stays there, as nothing clears the flag.
      EXPECT_THAT(b.irq_changes, ElementsAre(std::pair{c.irq, true}));
    } else {
      EXPECT_TRUE(b.irq_changes.empty());
    }
  }
}

TEST(Dma, ClearingEnFinishesTheItemInFlightThenSetsTcif) {
  DmaBench b;
  b.dma2.write(par(2), kRam, 4);
  b.dma2.write(m0ar(2), kRam + 0x100, 4);
  b.dma2.write(ndtr(2), 8, 4);
  b.dma2.write(cr(2), kMemToMem | psize(4) | msize(4) | kPinc | kMinc | kEn, 4);
  // The read happens at cycle 3 and the write at 6, so cycle 4 lies inside the item.
  b.run_for(4);  // the first item is read, not yet written
  b.dma2.write(cr(2), b.dma2.read(cr(2), 4) & ~kEn, 4);
  EXPECT_EQ(b.dma2.read(cr(2), 4) & kEn, kEn);  // EN reads 1 until the item is written
  b.dma2.write(par(2), kRam + 0x40, 4);         // and the configuration stays protected
  b.run_out();
  EXPECT_EQ(b.dma2.read(cr(2), 4) & kEn, 0U);
  // TCIF here marks the end of the stopped stream, not of the whole transfer: 7 of 8 items are
  // left, which is also why HTIF is absent.
  EXPECT_EQ(b.dma2.read(kLisr, 4), flags(2, kTcif));
  EXPECT_EQ(b.dma2.read(ndtr(2), 4), 7U);
  EXPECT_EQ(b.dma2.read(par(2), 4), kRam);
  EXPECT_EQ(b.bus.log.size(), 2U);
}

TEST(Dma, InDoubleBufferModeOnlyTheBufferNotInUseIsWritable) {
  DmaBench b;
  b.dma1.write(par(5), kDataRegister, 4);
  b.dma1.write(m0ar(5), kRam, 4);
  b.dma1.write(m1ar(5), kRam + 0x100, 4);
  b.dma1.write(ndtr(5), 2, 4);
  b.dma1.write(cr(5), kToMemory | psize(1) | kMinc | channel(4) | kDbm | kEn, 4);
  b.dma1.write(m0ar(5), kRam + 0x200, 4);  // in use (CT 0): ignored
  b.dma1.write(m1ar(5), kRam + 0x300, 4);  // the next buffer: taken
  EXPECT_EQ(b.dma1.read(m0ar(5), 4), kRam);
  EXPECT_EQ(b.dma1.read(m1ar(5), 4), kRam + 0x300);
  // The first two items fill the buffer at `kRam`. The third goes to the new M1AR value, which
  // proves that the write made while the stream ran was used.
  for (int item = 0; item < 3; ++item) {
    b.serve_one(b.dma1, 5, 4);
  }
  EXPECT_EQ(b.bus.log.back().address, kRam + 0x300);
}

TEST(Dma, ConfigurationsNotAllowedOrNotModelledAreReportedAndTheStreamStaysOff) {
  struct Case {
    const char* what;
    unsigned controller;
    std::uint32_t cr, fcr, items;
    const char* reported;
  };
  // Each row is refused for one reason, named in its report. The packing case clears the FIFO
  // register's other bits and sets DMDIS, since PSIZE and MSIZE differ.
  const Case cases[] = {
      {"memory to memory on DMA1", 1, kMemToMem | psize(4) | msize(4), 0x21, 4, "DMA2 only"},
      {"memory to memory in circular mode", 2, kMemToMem | psize(4) | msize(4) | kCirc, 0x21, 4,
       "neither circular"},
      {"NDTR 0", 2, kMemToMem | psize(4) | msize(4), 0x21, 0, "NDTR is 0"},
      {"FIFO mode packing bytes into words", 2, kToMemory | psize(1) | msize(4), kDmdis, 4,
       "packing"},
      {"DIR 11", 2, 3U << 6, 0x21, 4, "DIR 11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DmaBench b;
    Dma& dma = c.controller == 1 ? b.dma1 : b.dma2;
    dma.write(par(0), kRam, 4);
    dma.write(m0ar(0), kRam + 0x100, 4);
    dma.write(ndtr(0), c.items, 4);
    // The FIFO mode must be in place before EN is set, as the combination is judged on enabling.
    dma.write(fcr(0), c.fcr, 4);
    dma.write(cr(0), c.cr | kEn, 4);
    b.run_out();
    EXPECT_EQ(dma.read(cr(0), 4) & kEn, 0U);
    EXPECT_TRUE(b.bus.log.empty());
    ASSERT_EQ(b.errors().size(), 1U);
    EXPECT_THAT(b.errors()[0], HasSubstr(c.reported));
  }
}

TEST(Dma, EnablingAStreamWithItsFlagsStillSetIsReported) {
  DmaBench b;
  // The second pass sets the stream up again but leaves the flags of the first. This is reported
  // without stopping the stream, so the log holds 2 transfers x 2 accesses.
  for (int transfer = 0; transfer < 2; ++transfer) {
    b.dma2.write(par(1), kRam, 4);
    b.dma2.write(m0ar(1), kRam + 0x100, 4);
    b.dma2.write(ndtr(1), 1, 4);
    b.dma2.write(cr(1), kMemToMem | psize(4) | msize(4) | kEn, 4);
    b.run_out();
  }
  EXPECT_EQ(b.bus.log.size(), 4U);   // both ran
  ASSERT_EQ(b.errors().size(), 1U);  // the second, with TCIF and HTIF left set
  EXPECT_THAT(b.errors()[0], HasSubstr("stream 1 enabled with its flags still set in LISR"));
}

TEST(Dma, AStreamOnARequestNoModelDrivesIsReportedByTheRequestsName) {
  struct Case {
    unsigned controller, stream, channel;
    const char* reported;
  };
  // The bench's chip has only the two DMA controllers and nothing is wired here, so even ADC1
  // counts as a request without a model. The last row is a channel with no request assigned at
  // all, which gets its own wording.
  const Case cases[] = {
      {1, 3, 0, "stream 3 channel 0 is the request SPI2_RX, which is not modelled"},
      {2, 0, 0, "stream 0 channel 0 is the request ADC1, which is not modelled"},
      {2, 0, 7, "stream 0 channel 7 carries no request on the STM32F401"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    DmaBench b;
    Dma& dma = c.controller == 1 ? b.dma1 : b.dma2;
    dma.write(par(c.stream), kDataRegister, 4);
    dma.write(m0ar(c.stream), kRam, 4);
    dma.write(ndtr(c.stream), 1, 4);
    dma.write(cr(c.stream), kToMemory | channel(c.channel) | kEn, 4);
    // Checked without letting time pass: the report comes from the write that sets EN, not from a
    // request that fails to arrive.
    ASSERT_EQ(b.errors().size(), 1U);
    EXPECT_THAT(b.errors()[0], HasSubstr(c.reported));
  }
}

}  // namespace
}  // namespace quarvel::sim
