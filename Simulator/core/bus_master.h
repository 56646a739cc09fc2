// The bus as a master other than the core reaches it (the DMA controllers): SRAM, flash (read
// only) and the peripheral models, with each peripheral's side effects as a core access has
// them. The Private Peripheral Bus (the System Control Space and the debug units) belongs to the
// core alone: there, as at every unmapped address, an access is a bus error for the master.
#ifndef QUARVEL_SIM_CORE_BUS_MASTER_H
#define QUARVEL_SIM_CORE_BUS_MASTER_H

#include <cstdint>

namespace quarvel::sim {

struct MasterAccess {
  bool ok = false;          // false: a bus error; nothing was read or written
  std::uint32_t value = 0;  // what a read returned
  // Core cycles the access waited for an APB bus beyond an AHB access (HCLK / PCLKx), as the
  // core's own access would.
  unsigned bus_wait = 0;
};

class BusMaster {
 public:
  virtual ~BusMaster() = default;
  // `size` is 1, 2 or 4 bytes; the value is little-endian in the low bits. The access happens at
  // the timeline's current cycle.
  virtual MasterAccess master_read(std::uint32_t address, unsigned size) = 0;
  virtual MasterAccess master_write(std::uint32_t address, std::uint32_t value, unsigned size) = 0;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_BUS_MASTER_H
