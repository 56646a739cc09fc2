// Skipping the turns of counting loops (counting_loop.h): before a block that runs again right
// after itself, or that the block just run branched back to from the end of the code following
// it (a loop of several blocks: a test at the top, a page boundary inside), when that code is
// such a loop, the turns that continue it and end before the next timeline event are counted
// instead of run, by setting the counter to its value after them; the turn after them runs for
// real. Nothing else can change what the loop reads meanwhile: its memory is
// SRAM or flash, which only the core writes, and no event or exception comes between.
//
// The cost of a turn in cycles is measured, not computed: the span between two visits of the
// loop's start with the flash caches taking in nothing (so that the next turn costs the same).
#ifndef QUARVEL_SIM_CORE_COUNTING_LOOP_SKIP_H
#define QUARVEL_SIM_CORE_COUNTING_LOOP_SKIP_H

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "core/block_decoder.h"
#include "core/counting_loop.h"
#include "core/memory_map.h"
#include "core/timeline.h"
#include "core/unicorn.h"

namespace quarvel::sim {

class CountingLoopSkip {
 public:
  CountingLoopSkip(UnicornCore& core, const MemoryMap& memory) : core_(core), memory_(memory) {}

  void set_enabled(bool on) {
    enabled_ = on;
    forget();
  }
  bool enabled() const { return enabled_; }
  // The turn last measured no longer tells what the next costs (an exception came between).
  void forget() { last_.address = kNone; }
  // The code may have changed: every loop is analysed again.
  void clear() {
    plans_.clear();
    forget();
  }

  // Where the run is as `block` is about to run: instructions retired, the cycle count, and a
  // count that changes whenever a turn may cost other cycles than the one before
  // (FlashAccelerator::misses).
  struct Progress {
    std::uint64_t retired;
    Cycles cycle;
    std::uint64_t timing_changes;
  };
  struct Skipped {
    std::uint64_t instructions = 0;
    Cycles cycles = 0;
    bool no_loop = false;  // the code is no counting loop
  };
  // Before the loop's code, [address, address + size), starts a turn, the last having run
  // straight through it and branched back: skips the turns that continue the loop, end before
  // cycle `until` and retire at most `most_instructions`, and returns what they would have
  // retired and cost (the caller counts them). None when there is nothing to skip, `no_loop`
  // when the code is no counting loop.
  Skipped before_turn(std::uint32_t address, std::uint32_t size, const Progress& progress,
                      Cycles until, std::uint64_t most_instructions);

 private:
  static constexpr std::uint32_t kNone = 1;  // odd: never a block's start
  struct Plan {
    std::uint32_t size;
    std::uint64_t instructions;  // of one turn
    std::optional<CountingLoop> loop;
  };
  struct Visit {
    std::uint32_t address = kNone;
    std::uint64_t retired = 0;
    Cycles cycle = 0;
    std::uint64_t timing_changes = 0;
  };

  const Plan& plan(std::uint32_t address, std::uint32_t size);
  // The counter and the bound as they are now; none when the loop's memory is not plain
  // memory here, or two of its slots overlap.
  struct Reading {
    std::uint32_t counter;
    std::uint32_t bound;
  };
  std::optional<Reading> read(const CountingLoop& loop) const;
  std::optional<std::uint32_t> read_slot(const CountingLoop& loop, std::size_t slot,
                                         bool sign_extend) const;
  std::uint32_t slot_address(const LoopSlot& slot) const;
  void write_counter(const CountingLoop& loop, std::uint32_t value);

  UnicornCore& core_;
  const MemoryMap& memory_;
  bool enabled_ = false;
  std::unordered_map<std::uint32_t, Plan> plans_;
  Visit last_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_COUNTING_LOOP_SKIP_H
