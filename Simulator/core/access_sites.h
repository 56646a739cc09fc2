// The loads and stores of a block of Thumb code and how each forms its address from registers.
// The engine tells the core the address of a device access or of a faulting read, but not which
// instruction made it (its PC is the block's start); locate_access finds that instruction from
// the registers as they stand during the access.
#ifndef QUARVEL_SIM_CORE_ACCESS_SITES_H
#define QUARVEL_SIM_CORE_ACCESS_SITES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quarvel::sim {

struct AccessSite {
  static constexpr std::uint8_t kNoIndex = 0xFF;
  std::uint32_t offset = 0;       // bytes from the block's start
  std::uint8_t base = 0;          // the address register (13: SP)
  std::uint8_t index = kNoIndex;  // a register offset, shifted left by `shift`
  std::uint8_t shift = 0;
  std::int32_t displacement = 0;  // from the base before the access (0 when post-indexed)
  std::uint32_t length = 0;       // bytes transferred from there on
  bool load = false;
  std::uint16_t writes = 0;  // registers the instruction writes (loaded, written back)
};

// The accesses of `code` in program order. PC-relative loads (literals, TBB/TBH on PC) are left
// out: they read the code's own memory. Preload hints are not accesses.
std::vector<AccessSite> access_sites(std::span<const std::uint8_t> code);

// Reads a core register (0-14) as it stands now.
using RegisterReader = std::function<std::uint32_t(unsigned)>;

// The site, from `sites[from]` on, that made a `load` (else store) access at `address`: the only
// one of that kind left, else the first whose bytes cover it with the registers as they are now. A
// site that wrote one of its own address registers is passed over when a later one covers the
// address too (ldr r0, [r0] then ldr r1, [r0]).
std::optional<std::size_t> locate_access(std::span<const AccessSite> sites, std::size_t from,
                                         bool load, std::uint32_t address,
                                         const RegisterReader& reg);

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_ACCESS_SITES_H
