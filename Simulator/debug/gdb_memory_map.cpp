#include "debug/gdb_memory_map.h"

#include <algorithm>

#include "debug/gdb_hex.h"

namespace quarvel::sim {

std::string gdb_memory_map(std::span<const DebugTarget::Region> regions) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
      "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
      "<memory-map>\n";
  for (const DebugTarget::Region& region : regions) {
    const char* type = region.type == DebugTarget::Region::Type::Rom ? "rom" : "ram";
    xml += std::string("  <memory type=\"") + type + "\" start=\"0x" + hex_number(region.start) +
           "\" length=\"0x" + hex_number(region.length) + "\"/>\n";
  }
  return xml + "</memory-map>\n";
}

std::vector<DebugTarget::Region> listed_regions(std::span<const MemoryRegion> table) {
  std::vector<DebugTarget::Region> regions;
  for (const MemoryRegion& row : table) {
    if (row.debugger == DebugAccess::Listed) {
      const auto type = row.kind == RegionKind::Flash ? DebugTarget::Region::Type::Rom
                                                      : DebugTarget::Region::Type::Ram;
      regions.push_back({type, row.base, row.size});
    }
  }
  return regions;
}

bool debugger_may_access(std::span<const MemoryRegion> table, std::uint32_t address,
                         std::uint64_t length) {
  return std::any_of(table.begin(), table.end(), [&](const MemoryRegion& row) {
    return row.debugger != DebugAccess::None && row.contains(address, length);
  });
}

}  // namespace quarvel::sim
