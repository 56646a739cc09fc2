// The loads and stores of blocks that made a device access, faulted or need an alignment
// check (access_sites.h), kept by block start with the cycles before each, so that an access
// can be placed at its own instruction's cycle.
#ifndef QUARVEL_SIM_CORE_BLOCK_SITES_H
#define QUARVEL_SIM_CORE_BLOCK_SITES_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/access_sites.h"
#include "core/block_decoder.h"
#include "core/timeline.h"

namespace quarvel::sim {

class MemoryMap;

struct BlockSites {
  std::uint32_t size = 0;
  bool timed = false;  // cycle timing when found
  std::vector<AccessSite> sites;
  std::vector<Cycles> before;  // the cycles of the block before each site's instruction
  // The block's one load and one store, when it has only one: no search finds them.
  static constexpr std::size_t kNone = ~std::size_t{0};
  std::size_t only_load = kNone;
  std::size_t only_store = kNone;
  // The accesses that always need aligned addresses, and whether each has its address from
  // the registers at the block's start: the common case, checked without a search.
  std::vector<std::uint16_t> always_aligned;
  bool all_known_at_start = true;
};

// The cycles of the Thumb code `code` (at `start`) before byte `offset`: as the block's own
// decoding counts them, or one an instruction without cycle timing.
Cycles cycles_before(std::span<const std::uint8_t> code, std::uint32_t start, std::uint32_t offset,
                     bool cycle_timing);

class BlockSitesCache {
 public:
  explicit BlockSitesCache(const MemoryMap& memory);
  BlockSitesCache(const BlockSitesCache&) = delete;
  BlockSitesCache& operator=(const BlockSitesCache&) = delete;

  // The sites of `block` at `start`, found on first use (again when its size or the timing
  // changed). A polling loop's block, asked for again and again, is answered first.
  const BlockSites& of(std::uint32_t start, const BlockInfo& block, bool cycle_timing) {
    if (last_ != nullptr && last_start_ == start && last_->size == block.size &&
        last_->timed == cycle_timing) {
      return *last_;
    }
    return find(start, block, cycle_timing);
  }
  void clear() {
    sites_.clear();
    last_ = nullptr;
  }
  // A literal in flash, which never changes under a block's decoded sites.
  const LiteralReader& flash_literal() const { return flash_literal_; }

 private:
  const BlockSites& find(std::uint32_t start, const BlockInfo& block, bool cycle_timing);

  const MemoryMap& memory_;
  const LiteralReader flash_literal_;
  std::unordered_map<std::uint32_t, BlockSites> sites_;  // nodes: stable addresses
  BlockSites* last_ = nullptr;
  std::uint32_t last_start_ = 0;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_BLOCK_SITES_H
