/*
 * Works out where a block's loads and stores are and how many cycles of the block pass before
 * each, and keeps the result by start address. A result with sites is reused while the block's
 * size and the timing mode stay the same; otherwise it is rebuilt in place.
 */
#include "core/block_sites.h"

#include <cstring>
#include <optional>

#include "core/memory_regions.h"
#include "core/memory_map.h"

namespace quarvel::sim {

Cycles cycles_before(std::span<const std::uint8_t> code, std::uint32_t start, std::uint32_t offset,
                     bool cycle_timing) {
  if (!cycle_timing) {
    return instructions_before(code, offset);
  }
  // Decoding just the bytes before the offset gives the sum there, with IT folding and load
  // pipelining counted as in the whole block.
  return decode_thumb_block(code.first(offset), start).cycles;
}

BlockSitesCache::BlockSitesCache(const MemoryMap& memory)
    : memory_(memory),
      flash_literal_([this](std::uint32_t address) -> std::optional<std::uint32_t> {
        // The first test guards the subtraction against wrapping; the - 4 keeps all four bytes of
        // the word inside flash.
        if (address < kFlashRegion.base || address - kFlashRegion.base > kFlashRegion.size - 4) {
          return std::nullopt;
        }
        std::uint32_t word = 0;
        std::memcpy(&word, memory_.memory(address, 4).data(), 4);
        return word;
      }) {}

const BlockSites& BlockSitesCache::find(std::uint32_t start, const BlockInfo& block,
                                        bool cycle_timing) {
  BlockSites& entry = sites_[start];
  last_ = &entry;
  last_start_ = start;
  if (entry.size == block.size && entry.timed == cycle_timing && !entry.sites.empty()) {
    return entry;
  }
  entry = BlockSites{};
  entry.size = block.size;
  entry.timed = cycle_timing;
  const std::span<const std::uint8_t> code = memory_.memory(start, block.size);
  entry.sites = access_sites(code, start, flash_literal_);
  std::size_t loads = 0;
  for (std::size_t i = 0; i < entry.sites.size(); ++i) {
    const AccessSite& site = entry.sites[i];
    if (site.always_aligned > 1 && !site.statically_aligned) {
      entry.always_aligned.push_back(static_cast<std::uint16_t>(i));
      entry.all_known_at_start = entry.all_known_at_start && site.known_at_start;
    }
    entry.before.push_back(cycles_before(code, start, site.offset, cycle_timing));
    (site.load ? entry.only_load : entry.only_store) = i;
    loads += site.load ? 1U : 0U;
  }
  // With several loads the loop leaves the last one's index here, which is not the only one.
  if (loads > 1) {
    entry.only_load = BlockSites::kNone;
  }
  if (entry.sites.size() - loads > 1) {
    entry.only_store = BlockSites::kNone;
  }
  return entry;
}

}  // namespace quarvel::sim
