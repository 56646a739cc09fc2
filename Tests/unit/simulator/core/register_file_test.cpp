// The register-file machinery every model is built on: byte lanes of 8-, 16- and 32-bit
// accesses, writable masks, rc_w0 and rc_w1 bits, the read and write hooks, reserved offsets
// reported as firmware errors, reset(), and the model-side accessors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/hex.h"
#include "core/register_file.h"

namespace quarvel::sim {
namespace {

using ::testing::HasSubstr;

constexpr std::uint32_t kData = 0x00;    // every bit rw
constexpr std::uint32_t kMasked = 0x04;  // rw low nibbles, read-only high nibbles
constexpr std::uint32_t kFlags = 0x08;   // byte 0 rc_w0, byte 1 read-only, byte 2 rc_w1, byte 3 rw
constexpr std::uint32_t kEvent = 0x10;   // a read returns a live bit and clears kEventFlag
constexpr std::uint32_t kLog = 0x14;     // rw low half, rc_w1 byte 2; writes are logged
// 0x0C and everything from 0x18 up are reserved.

constexpr std::uint32_t kDataReset = 0x44332211U;
constexpr std::uint32_t kMaskedReset = 0x50505050U;
constexpr std::uint32_t kFlagsReset = 0x00FFFFFFU;
constexpr std::uint32_t kLogReset = 0x00AB0000U;
constexpr std::uint32_t kEventFlag = 0x01U;
constexpr std::uint32_t kEventLive = 0x0100U;

// A register's stored word.
struct Stored {
  std::uint32_t offset;
  std::uint32_t value;
};

struct Write {
  std::uint32_t before;
  std::uint32_t after;
  std::uint32_t written;
  bool operator==(const Write&) const = default;
};

struct RegisterRig {
  std::vector<RegisterSpec> specs() {
    const auto event_read = [this](std::uint32_t stored) {
      ++event_reads;
      regs.clear_bits(kEvent, kEventFlag);
      return stored | kEventLive;
    };
    const auto log_write = [this](std::uint32_t before, std::uint32_t after,
                                  std::uint32_t written) {
      writes.push_back({before, after, written});
    };
    return {
        {.offset = kData, .name = "DATA", .reset = kDataReset, .writable = 0xFFFFFFFFU},
        {.offset = kMasked, .name = "MASKED", .reset = kMaskedReset, .writable = 0x0F0F0F0FU},
        {.offset = kFlags,
         .name = "FLAGS",
         .reset = kFlagsReset,
         .writable = 0xFF000000U,
         .write_zero_clears = 0x000000FFU,
         .write_one_clears = 0x00FF0000U},
        {.offset = kEvent, .name = "EVENT", .on_read = event_read},
        {.offset = kLog,
         .name = "LOG",
         .reset = kLogReset,
         .writable = 0x0000FFFFU,
         .write_one_clears = 0x00FF0000U,
         .on_write = log_write},
    };
  }

  Timeline timeline;
  Diagnostics diagnostics{timeline};
  int event_reads = 0;
  std::vector<Write> writes;
  RegisterFile regs{"TEST", specs(), diagnostics};
};

// An access inside one register word: `at` bytes past the word, `size` bytes wide.
struct Access {
  std::uint32_t at;
  unsigned size;
};

TEST(RegisterFile, ReadsReturnTheLanesOfTheAccess) {
  struct Case {
    Access access;
    std::uint32_t value;
  };
  RegisterRig rig;
  for (const Case& c : {Case{{0, 1}, 0x11}, Case{{1, 1}, 0x22}, Case{{2, 1}, 0x33},
                        Case{{3, 1}, 0x44}, Case{{0, 2}, 0x2211}, Case{{1, 2}, 0x3322},
                        Case{{2, 2}, 0x4433}, Case{{0, 4}, 0x44332211}}) {
    EXPECT_EQ(rig.regs.read(kData + c.access.at, c.access.size), c.value)
        << "byte " << c.access.at << ", size " << c.access.size;
  }
  EXPECT_TRUE(rig.diagnostics.errors().empty());
}

TEST(RegisterFile, WritesChangeOnlyTheirLanesAndOnlyWritableBits) {
  struct Case {
    Access access;
    std::uint32_t data;    // every bit rw, from 0x44332211
    std::uint32_t masked;  // 0x0F0F0F0F rw, from 0x50505050
  };
  // Bits above the access size are not part of the access and must be ignored.
  constexpr std::uint32_t kValue = 0xDEADBEEFU;
  for (const Case& c :
       {Case{{0, 1}, 0x443322EFU, 0x5050505FU}, Case{{1, 1}, 0x4433EF11U, 0x50505F50U},
        Case{{2, 1}, 0x44EF2211U, 0x505F5050U}, Case{{3, 1}, 0xEF332211U, 0x5F505050U},
        Case{{0, 2}, 0x4433BEEFU, 0x50505E5FU}, Case{{1, 2}, 0x44BEEF11U, 0x505E5F50U},
        Case{{2, 2}, 0xBEEF2211U, 0x5E5F5050U}, Case{{0, 4}, 0xDEADBEEFU, 0x5E5D5E5FU}}) {
    RegisterRig rig;
    rig.regs.write(kData + c.access.at, kValue, c.access.size);
    rig.regs.write(kMasked + c.access.at, kValue, c.access.size);
    EXPECT_EQ(rig.regs.get(kData), c.data) << "byte " << c.access.at << ", size " << c.access.size;
    EXPECT_EQ(rig.regs.get(kMasked), c.masked)
        << "byte " << c.access.at << ", size " << c.access.size;
  }
}

TEST(RegisterFile, WriteZeroAndWriteOneClearBitsKeepTheOthers) {
  struct Case {
    std::uint32_t initial;
    Access access;
    std::uint32_t value;
    std::uint32_t expected;
  };
  for (const Case& c : {
           // rc_w0 bits cleared, rc_w1 kept, read-only kept, rw stored.
           Case{kFlagsReset, {0, 4}, 0x00000000U, 0x00FFFF00U},
           // rc_w0 kept, rc_w1 cleared, read-only kept, rw stored.
           Case{kFlagsReset, {0, 4}, 0xFFFFFFFFU, 0xFF00FFFFU},
           // Bit by bit: the 0s of byte 0 clear, the 1s of byte 2 clear.
           Case{kFlagsReset, {0, 4}, 0x5AF0000FU, 0x5A0FFF0FU},
           // Neither kind of bit can be set by a write.
           Case{0x00000000U, {0, 4}, 0x00FFFFFFU, 0x00000000U},
           // A narrow write leaves the flags of the lanes it does not cover alone.
           Case{kFlagsReset, {2, 1}, 0x00U, kFlagsReset},
           Case{kFlagsReset, {0, 1}, 0x0FU, 0x00FFFF0FU},
           Case{kFlagsReset, {2, 2}, 0x12F0U, 0x120FFFFFU},
       }) {
    RegisterRig rig;
    rig.regs.set(kFlags, c.initial);
    rig.regs.write(kFlags + c.access.at, c.value, c.access.size);
    EXPECT_EQ(rig.regs.get(kFlags), c.expected)
        << hex(c.value) << " at byte " << c.access.at << ", size " << c.access.size;
  }
}

TEST(RegisterFile, ReadHookGivesTheValueAndRunsItsSideEffectOncePerRead) {
  RegisterRig rig;
  rig.regs.set(kEvent, kEventFlag);
  EXPECT_EQ(rig.regs.read(kEvent, 4), kEventFlag | kEventLive);
  EXPECT_EQ(rig.regs.read(kEvent, 4), kEventLive);  // the first read cleared the flag
  EXPECT_EQ(rig.regs.read(kEvent + 1, 1), kEventLive >> 8);
  EXPECT_EQ(rig.event_reads, 3);
  rig.regs.set(kEvent, kEventFlag);
  EXPECT_EQ(rig.regs.get(kEvent), kEventFlag);  // model-side: no hook
  EXPECT_EQ(rig.event_reads, 3);
}

TEST(RegisterFile, WriteHookGetsTheWordBeforeAndAfterAndTheBitsWritten) {
  struct Case {
    Access access;
    std::uint32_t value;
    Write expected;
  };
  for (const Case& c : {
           Case{{0, 4}, 0x00011234U, {kLogReset, 0x00AA1234U, 0x00011234U}},
           // The lanes an access does not cover were not written, whatever they hold: the set
           // rc_w1 bits of byte 2 must not look like ones written to clear them.
           Case{{1, 1}, 0x56U, {kLogReset, 0x00AB5600U, 0x00005600U}},
           Case{{0, 2}, 0x1234U, {kLogReset, 0x00AB1234U, 0x00001234U}},
           Case{{2, 1}, 0x01U, {kLogReset, 0x00AA0000U, 0x00010000U}},
           Case{{2, 2}, 0x0000U, {kLogReset, kLogReset, 0x00000000U}},
           Case{{1, 2}, 0x8012U, {kLogReset, 0x002B1200U, 0x00801200U}},
       }) {
    RegisterRig rig;
    rig.regs.write(kLog + c.access.at, c.value, c.access.size);
    EXPECT_THAT(rig.writes, testing::ElementsAre(c.expected))
        << hex(c.value) << " at byte " << c.access.at << ", size " << c.access.size;
    EXPECT_EQ(rig.regs.get(kLog), c.expected.after);
  }
}

TEST(RegisterFile, ReservedOffsetsReadZeroDropWritesAndReportEachAccess) {
  RegisterRig rig;
  for (const std::uint32_t offset : {0x0CU, 0x0EU, 0x18U, 0x3FFU}) {
    const std::size_t reports = rig.diagnostics.errors().size();
    EXPECT_EQ(rig.regs.read(offset, 1), 0U);
    rig.regs.write(offset, 0xFFFFFFFFU, 4);
    ASSERT_EQ(rig.diagnostics.errors().size(), reports + 2) << hex(offset);
    for (std::size_t i = reports; i < reports + 2; ++i) {
      const FirmwareError& error = rig.diagnostics.errors()[i];
      EXPECT_EQ(error.source, "TEST");
      EXPECT_THAT(error.message, HasSubstr("reserved offset " + hex(offset, 2)));
    }
  }
  for (const Stored& s : {Stored{kData, kDataReset}, Stored{kMasked, kMaskedReset},
                          Stored{kFlags, kFlagsReset}, Stored{kLog, kLogReset}}) {
    EXPECT_EQ(rig.regs.get(s.offset), s.value) << hex(s.offset, 2);
  }
  EXPECT_TRUE(rig.writes.empty());
  EXPECT_EQ(rig.event_reads, 0);
}

TEST(RegisterFile, ResetRestoresEveryRegisterWithoutRunningHooks) {
  RegisterRig rig;
  for (const std::uint32_t offset : {kData, kMasked, kFlags, kEvent, kLog}) {
    rig.regs.set(offset, 0xA5A5A5A5U);
  }
  rig.regs.reset();
  for (const Stored& s :
       {Stored{kData, kDataReset}, Stored{kMasked, kMaskedReset}, Stored{kFlags, kFlagsReset},
        Stored{kEvent, 0}, Stored{kLog, kLogReset}}) {
    EXPECT_EQ(rig.regs.get(s.offset), s.value) << hex(s.offset, 2);
  }
  EXPECT_TRUE(rig.writes.empty());
  EXPECT_EQ(rig.event_reads, 0);
}

TEST(RegisterFile, PlainReadIsAnyByteOfARegisterWithoutAReadHook) {
  struct Case {
    std::uint32_t offset;
    bool plain;
  };
  RegisterRig rig;
  for (const Case& c :
       {Case{kData, true}, Case{kMasked + 3, true}, Case{kLog + 2, true}, Case{kEvent, false},
        Case{kEvent + 1, false}, Case{0x0C, false}, Case{0x18, false}}) {
    EXPECT_EQ(rig.regs.plain_read(c.offset), c.plain) << hex(c.offset, 2);
  }
  EXPECT_TRUE(rig.diagnostics.errors().empty());
}

TEST(RegisterFile, ModelSideAccessIgnoresMasksAndReservedOffsetsSilently) {
  RegisterRig rig;
  rig.regs.set(kMasked, 0xFFFFFFFFU);  // read-only bits too: the model owns them
  EXPECT_EQ(rig.regs.read(kMasked, 4), 0xFFFFFFFFU);
  rig.regs.set(kLog, 0);  // no write hook
  EXPECT_TRUE(rig.writes.empty());
  rig.regs.set(0x0C, 0xFFFFFFFFU);
  EXPECT_EQ(rig.regs.get(0x0C), 0U);
  EXPECT_TRUE(rig.diagnostics.errors().empty());
}

TEST(RegisterFile, UnmodelledFieldIsReportedOnceWhenItLeavesItsResetValue) {
  Timeline timeline;
  Diagnostics diagnostics{timeline};
  RegisterFile regs("UNIT",
                    {{.offset = 0x00,
                      .name = "CR",
                      .reset = 0x4,
                      .writable = 0xFF,
                      .unmodelled = {{0x3, "MODE", "a mode"}, {0x4, "KEEP", "a default-on bit"}}}},
                    diagnostics);
  regs.write(0x00, 0x4, 4);  // both at their reset values: nothing to say
  EXPECT_TRUE(diagnostics.errors().empty());
  regs.write(0x00, 0x5, 4);  // MODE leaves its reset value
  regs.write(0x00, 0x6, 4);  // MODE still away: said once only
  regs.write(0x00, 0x2, 4);  // KEEP cleared: away from its reset value too
  ASSERT_EQ(diagnostics.errors().size(), 2U);
  EXPECT_EQ(diagnostics.errors()[0].source, "UNIT");
  EXPECT_THAT(diagnostics.errors()[0].message, HasSubstr("CR.MODE (a mode) is not modelled"));
  EXPECT_THAT(diagnostics.errors()[1].message, HasSubstr("CR.KEEP"));
  EXPECT_EQ(regs.get(0x00), 0x2U);  // stored all the same
}

TEST(RegisterFile, ChangeListenerHearsWritesChangingSetsAndResets) {
  Timeline timeline;
  Diagnostics diagnostics{timeline};
  RegisterFile regs("UNIT", {{.offset = 0x00, .name = "CR", .writable = 0xFF}}, diagnostics);
  int changes = 0;
  regs.set_change_listener([&] { ++changes; });
  regs.write(0x00, 0x1, 4);
  regs.set(0x00, 0x1);  // no change: not heard
  regs.set(0x00, 0x3);
  regs.read(0x00, 4);  // a plain read changes nothing
  regs.reset();
  EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace quarvel::sim
