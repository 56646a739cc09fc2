// The memory map GDB reads with qXfer:memory-map:read. Flash is "rom": GDB then sets its
// breakpoints there as hardware ones (Z1) and refuses to write it, as the firmware cannot;
// RAM and the peripheral and system spaces are "ram". GDB refuses accesses outside the map
// itself, so it never asks the board for an address where nothing is.
#ifndef QUARVEL_SIM_DEBUG_GDB_MEMORY_MAP_H
#define QUARVEL_SIM_DEBUG_GDB_MEMORY_MAP_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/memory_regions.h"
#include "debug/debug_target.h"

namespace quarvel::sim {

std::string gdb_memory_map(std::span<const DebugTarget::Region> regions);

// The rows of a region table that GDB's map lists (DebugAccess::Listed), in their order.
std::vector<DebugTarget::Region> listed_regions(std::span<const MemoryRegion> table);
// [address, address + length) lies wholly inside one row of `table` that a debugger may read and
// write (DebugAccess::Listed or Unlisted).
bool debugger_may_access(std::span<const MemoryRegion> table, std::uint32_t address,
                         std::uint64_t length);

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_DEBUG_GDB_MEMORY_MAP_H
