// The address space of the board's STM32F401RE: one row per region that answers, in address
// order; every address between the rows is a bus fault. The memory map builds the bus from these
// rows, and the debugger gives GDB its memory map and checks its accesses against them.
#ifndef QUARVEL_SIM_CORE_MEMORY_REGIONS_H
#define QUARVEL_SIM_CORE_MEMORY_REGIONS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/debug_units.h"
#include "core/system_control.h"

namespace quarvel::sim {

// What answers at a region's addresses.
enum class RegionKind : std::uint8_t {
  Flash,          // the flash memory: read and executed, written only through the FLASH interface
  Sram,           // read, written and executed
  Peripherals,    // the peripheral models attached to the bus, each in its slot (peripheral.h)
  SystemControl,  // the System Control Space (system_control.h)
  BitBandAlias,   // SRAM's bit-band alias: each word stands for one bit of SRAM (BitBand)
  DebugUnits,     // ITM, DWT, FPB, TPIU, ETM, DBGMCU and the ROM table (debug_units.h)
};

// What a debugger may do with a region.
enum class DebugAccess : std::uint8_t {
  None,      // nothing: it reads and writes neither the region nor any part of it
  Unlisted,  // reads and writes, but GDB's memory map leaves it out
  Listed,    // reads and writes, and GDB's memory map lists it
};

struct MemoryRegion {
  std::string_view name;
  std::uint32_t base;
  std::uint32_t size;
  RegionKind kind;
  DebugAccess debugger;

  constexpr std::uint64_t end() const { return std::uint64_t{base} + size; }
  // [address, address + length) lies wholly inside the region.
  constexpr bool contains(std::uint32_t address, std::uint64_t length) const {
    return address >= base && address - base <= size && length <= size - (address - base);
  }
};

inline constexpr MemoryRegion kFlashAliasRegion{
    "the boot alias of flash", 0x00000000U, 512U * 1024U, RegionKind::Flash,
    DebugAccess::Unlisted};  // GDB's map shows each flash byte at one address
inline constexpr MemoryRegion kFlashRegion{"flash", 0x08000000U, 512U * 1024U, RegionKind::Flash,
                                           DebugAccess::Listed};
inline constexpr MemoryRegion kSramRegion{"SRAM", 0x20000000U, 96U * 1024U, RegionKind::Sram,
                                          DebugAccess::Listed};
inline constexpr MemoryRegion kPeripheralRegion{"the peripheral space", 0x40000000U, 0x20000000U,
                                                RegionKind::Peripherals, DebugAccess::Listed};
inline constexpr MemoryRegion kSystemControlRegion{"the System Control Space", SystemControl::kBase,
                                                   SystemControl::kSize, RegionKind::SystemControl,
                                                   DebugAccess::Listed};

// The Cortex-M4's bit-band aliases: the word at alias + 32 * n + 4 * b stands for bit b of byte
// n of the target. A read gives the bit (0 or 1); a write of a value with bit 0 set sets it, else
// clears it, as one read-modify-write of the target at the alias access's size.
struct BitBand {
  std::uint32_t alias;
  std::uint32_t target;
  std::uint32_t target_size;  // the bytes of the target that have an alias here

  constexpr std::uint32_t alias_size() const { return target_size * 32; }
  constexpr std::uint32_t alias_of(std::uint32_t byte) const {
    return alias + (byte - target) * 32;
  }
  // The target access that an alias access of `size` bytes at `address` makes, and its bit.
  struct Target {
    std::uint32_t address;  // aligned to `size`
    unsigned bit;           // in the value of that access
  };
  constexpr Target target_of(std::uint32_t address, unsigned size) const {
    const std::uint32_t offset = address - alias;
    const std::uint32_t byte = target + offset / 32;
    const std::uint32_t aligned = byte & ~(size - 1U);
    return {aligned, (byte - aligned) * 8U + (offset / 4U) % 8U};
  }
};
// SRAM (its 96 KiB of the 1 MiB that the alias could cover) and the first MiB of the peripherals.
inline constexpr BitBand kSramBitBand{0x22000000U, kSramRegion.base, kSramRegion.size};
inline constexpr BitBand kPeripheralBitBand{0x42000000U, kPeripheralRegion.base, 0x00100000U};

inline constexpr std::array<MemoryRegion, 9> kMemoryRegions{{
    kFlashAliasRegion,
    kFlashRegion,
    kSramRegion,
    {"the SRAM bit-band alias", kSramBitBand.alias, kSramBitBand.alias_size(),
     RegionKind::BitBandAlias, DebugAccess::None},
    kPeripheralRegion,
    {"ITM, DWT and FPB", DebugUnits::kWindows[0].base, DebugUnits::kWindows[0].size,
     RegionKind::DebugUnits, DebugAccess::None},
    kSystemControlRegion,
    {"TPIU, ETM and DBGMCU", DebugUnits::kWindows[1].base, DebugUnits::kWindows[1].size,
     RegionKind::DebugUnits, DebugAccess::None},
    {"the ROM table", DebugUnits::kWindows[2].base, DebugUnits::kWindows[2].size,
     RegionKind::DebugUnits, DebugAccess::None},
}};

// The Private Peripheral Bus, [base, end): the System Control Space, the debug units and, between
// them, unmapped space.
struct PrivatePeripheralBus {
  static constexpr std::uint32_t kBase = 0xE0000000U;
  static constexpr std::uint32_t kEnd = 0xE0100000U;
};

// How many rows of `regions` are of `kind`.
constexpr std::size_t count_regions(std::span<const MemoryRegion> regions, RegionKind kind) {
  std::size_t count = 0;
  for (const MemoryRegion& region : regions) {
    count += region.kind == kind ? 1 : 0;
  }
  return count;
}

// The rows of kMemoryRegions of `Kind`, in address order.
template <RegionKind Kind>
constexpr auto regions_of_kind() {
  std::array<MemoryRegion, count_regions(kMemoryRegions, Kind)> rows{};
  std::size_t next = 0;
  for (const MemoryRegion& region : kMemoryRegions) {
    if (region.kind == Kind) {
      rows[next++] = region;
    }
  }
  return rows;
}

// The engine maps whole 1 KiB pages.
inline constexpr std::uint32_t kPageSize = 0x400;

// The rows are in address order, do not overlap, and are made of whole pages; the System Control
// Space and the debug units lie on the Private Peripheral Bus.
constexpr bool well_formed(std::span<const MemoryRegion> regions) {
  std::uint64_t next = 0;
  for (const MemoryRegion& region : regions) {
    const bool on_ppb =
        region.kind == RegionKind::SystemControl || region.kind == RegionKind::DebugUnits;
    if (region.base < next || region.size == 0 || region.base % kPageSize != 0 ||
        region.size % kPageSize != 0 ||
        (on_ppb && (region.base < PrivatePeripheralBus::kBase ||
                    region.end() > PrivatePeripheralBus::kEnd))) {
      return false;
    }
    next = region.end();
  }
  return true;
}
static_assert(well_formed(kMemoryRegions));

// Addresses where nothing answers: [base, base + size), up to 2^32 for the last.
struct UnmappedRange {
  std::uint32_t base;
  std::uint64_t size;
};

// Calls `visit` with each range below, between and above the rows of `regions` (well_formed), in
// address order.
template <typename Visit>
constexpr void for_each_unmapped(std::span<const MemoryRegion> regions, Visit visit) {
  constexpr std::uint64_t kAddressSpaceEnd = 1ULL << 32;
  std::uint64_t next = 0;
  for (const MemoryRegion& region : regions) {
    if (region.base > next) {
      visit(UnmappedRange{static_cast<std::uint32_t>(next), region.base - next});
    }
    next = region.end();
  }
  if (kAddressSpaceEnd > next) {
    visit(UnmappedRange{static_cast<std::uint32_t>(next), kAddressSpaceEnd - next});
  }
}

constexpr std::size_t count_unmapped(std::span<const MemoryRegion> regions) {
  std::size_t count = 0;
  for_each_unmapped(regions, [&count](const UnmappedRange&) { ++count; });
  return count;
}

// Where nothing of kMemoryRegions answers.
inline constexpr auto kUnmappedRanges = [] {
  std::array<UnmappedRange, count_unmapped(kMemoryRegions)> ranges{};
  std::size_t next = 0;
  for_each_unmapped(kMemoryRegions, [&](const UnmappedRange& range) { ranges[next++] = range; });
  return ranges;
}();

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_MEMORY_REGIONS_H
