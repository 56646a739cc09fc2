// Program-counter watches: callbacks when a block starting at a watched address is about to run.
// Function entries and return addresses are block starts. With no watch set, a block costs one
// flag test; with some, one bit test before a search.
#ifndef QUARVEL_SIM_CORE_PC_WATCHES_H
#define QUARVEL_SIM_CORE_PC_WATCHES_H

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/timeline.h"

namespace quarvel::sim {

// The instructions retired and the cycle count just before the block at the watched address runs.
using PcWatch = std::function<void(std::uint64_t retired, Cycles cycle)>;

class PcWatches {
 public:
  // Calls `watch` each time a block starting at `address` (Thumb bit ignored) is about to run. A
  // block that is only about to run and is put off (an exception taken first) is reported when
  // it really runs. The accelerations never skip a loop turn that contains a watched address.
  void add(std::uint32_t address, PcWatch watch);

  bool any() const { return any_; }
  // False when no watch is at `address`; true when one may be.
  bool may_be_watched(std::uint32_t address) const {
    const std::uint32_t bit = filter_bit(address);
    return any_ && ((filter_[bit / 64] >> (bit % 64)) & 1U) != 0;
  }
  // Calls the watches at `address`; true when there was one.
  bool notify(std::uint32_t address, std::uint64_t retired, Cycles cycle) const;

 private:
  // One bit per halfword address modulo kFilterBits, set for each watched address.
  static constexpr std::uint32_t kFilterBits = 4096;
  static std::uint32_t filter_bit(std::uint32_t address) { return (address >> 1U) % kFilterBits; }

  std::vector<std::pair<std::uint32_t, PcWatch>> watches_;  // sorted by address; may share one
  std::array<std::uint64_t, kFilterBits / 64> filter_{};
  bool any_ = false;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_PC_WATCHES_H
