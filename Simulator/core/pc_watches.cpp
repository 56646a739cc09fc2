/*
 * Keeps the watches sorted by address and mirrors each one in a 4096-bit filter, so a caller can
 * rule out an address with may_be_watched before notify pays for a binary search.
 */
#include "core/pc_watches.h"

#include <algorithm>

namespace quarvel::sim {

void PcWatches::add(std::uint32_t address, PcWatch watch) {
  address &= ~1U;
  const std::uint32_t bit = filter_bit(address);
  filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  any_ = true;
  // Inserting after equal addresses makes notify call them in the order they were added.
  const auto at = std::upper_bound(watches_.begin(), watches_.end(), address,
                                   [](std::uint32_t a, const auto& w) { return a < w.first; });
  watches_.emplace(at, address, std::move(watch));
}

bool PcWatches::notify(std::uint32_t address, std::uint64_t retired, Cycles cycle) const {
  auto at = std::lower_bound(watches_.begin(), watches_.end(), address,
                             [](const auto& w, std::uint32_t a) { return w.first < a; });
  if (at == watches_.end() || at->first != address) {
    return false;
  }
  for (; at != watches_.end() && at->first == address; ++at) {
    at->second(retired, cycle);
  }
  return true;
}

}  // namespace quarvel::sim
