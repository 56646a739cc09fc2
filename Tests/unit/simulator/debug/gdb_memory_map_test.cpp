// What the debugger takes from the region table: the rows GDB's memory map lists (flash as rom,
// the rest as ram, in table order), the board's map as GDB receives it, and the ranges a
// debugger may read and write (whole inside one row it may access).
#include "debug/gdb_memory_map.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <tuple>
#include <vector>

#include "core/hex.h"

namespace quarvel::sim::testing {
namespace {

using Type = DebugTarget::Region::Type;
using Fields = std::tuple<Type, std::uint32_t, std::uint32_t>;  // type, start, length

std::vector<Fields> fields(const std::vector<DebugTarget::Region>& regions) {
  std::vector<Fields> rows;
  for (const DebugTarget::Region& region : regions) {
    rows.emplace_back(region.type, region.start, region.length);
  }
  return rows;
}

TEST(GdbMemoryMap, ListsTheListedRowsInOrderWithFlashAsRom) {
  constexpr std::array<MemoryRegion, 5> kTable{{
      {"alias", 0x0000, 0x400, RegionKind::Flash, DebugAccess::Unlisted},
      {"flash", 0x1000, 0x800, RegionKind::Flash, DebugAccess::Listed},
      {"sram", 0x2000, 0x400, RegionKind::Sram, DebugAccess::Listed},
      {"debug", 0x3000, 0x400, RegionKind::DebugUnits, DebugAccess::None},
      {"scs", 0x4000, 0x400, RegionKind::SystemControl, DebugAccess::Listed},
  }};
  EXPECT_EQ(fields(listed_regions(kTable)), (std::vector<Fields>{{Type::Rom, 0x1000, 0x800},
                                                                 {Type::Ram, 0x2000, 0x400},
                                                                 {Type::Ram, 0x4000, 0x400}}));
}

// The STM32F401RE's 512 KiB of flash, 96 KiB of SRAM, the peripheral space and the System
// Control Space; neither the boot alias nor the debug units.
TEST(GdbMemoryMap, TheBoardsMapAsGdbReadsIt) {
  EXPECT_EQ(gdb_memory_map(listed_regions(kMemoryRegions)),
            "<?xml version=\"1.0\"?>\n"
            "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
            "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
            "<memory-map>\n"
            "  <memory type=\"rom\" start=\"0x8000000\" length=\"0x80000\"/>\n"
            "  <memory type=\"ram\" start=\"0x20000000\" length=\"0x18000\"/>\n"
            "  <memory type=\"ram\" start=\"0x40000000\" length=\"0x20000000\"/>\n"
            "  <memory type=\"ram\" start=\"0xe000e000\" length=\"0x1000\"/>\n"
            "</memory-map>\n");
}

TEST(GdbMemoryMap, ADebuggerReachesWholeRangesInsideTheRowsItMayAccess) {
  const struct {
    std::uint32_t address;
    std::uint64_t length;
    bool reachable;
  } cases[] = {
      {0x00000000, 8, true},            // the boot alias: read, though GDB's map leaves it out
      {0x0007FFFC, 8, false},           // across the alias's end
      {0x08000000, 0x80000, true},      // all of flash
      {0x08000000, 0x80001, false},     // one byte more
      {0x20017FFC, 4, true},            // SRAM's last word
      {0x20018000, 1, false},           // just past it
      {0x5FFFFFFC, 4, true},            // the peripheral space's last word
      {0x60000000, 4, false},           // nothing there
      {0xE0001004, 4, false},           // DWT_CYCCNT: the debug units are the firmware's only
      {0xE000ED00, 4, true},            // CPUID
      {0xE000EFFC, 8, false},           // across the System Control Space's end
      {0xFFFFFFFC, 4, false},           // the top of the address space
      {0x1FFFFFFF, 0x20000002, false},  // from below SRAM to past the peripheral space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.address) + " + " + hex(c.length));
    EXPECT_EQ(debugger_may_access(kMemoryRegions, c.address, c.length), c.reachable);
  }
}

}  // namespace
}  // namespace quarvel::sim::testing
