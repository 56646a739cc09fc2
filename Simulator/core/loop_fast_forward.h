// Fast-forward of loops that poll device status: a loop whose blocks store nothing and whose
// device reads are all repeatable (Peripheral::read_repeatable) leaves memory and the devices
// as they were; when the core registers are also the same at two consecutive visits of the
// loop head, and the flash caches took in nothing (so each turn costs the same cycles), every
// further iteration is the same until a timeline event or an exception changes something. Those
// iterations can be counted instead of run: the trace of the run is the same.
//
// The head is the block after one that read a device (with several such blocks in a loop, the
// first one seen; after a loop ends, the next one), or a block without side effects that runs
// again right after itself: a loop that polls only memory (a millisecond delay waiting for the
// tick count an interrupt advances) is the same turn after turn until the next event. Everything
// that may change what the loop sees (an exception, a fault, the engine stopping) must call
// forget(). Timeline events that ran with no exception taken (events_ran) keep a loop that
// reads one device register a turn proven when the turn read it after them and it reads the
// same now: its next turns are then the same as the one just run (whatever model state the
// read sets, it set after the events). At the head's next visit only the registers
// the loop's blocks may write are read again: the others are as the visit before read them.
#ifndef QUARVEL_SIM_CORE_LOOP_FAST_FORWARD_H
#define QUARVEL_SIM_CORE_LOOP_FAST_FORWARD_H

#include <array>
#include <cstdint>
#include <optional>

#include "core/block_decoder.h"
#include "core/memory_map.h"
#include "core/unicorn.h"

namespace quarvel::sim {

class LoopFastForward {
 public:
  // Longest loop iteration watched, in instructions.
  static constexpr std::uint64_t kLongestIteration = 512;

  LoopFastForward(const UnicornCore& core, MemoryMap& memory) : core_(core), memory_(memory) {}

  void set_enabled(bool on) {
    enabled_ = on;
    forget();
  }
  bool enabled() const { return enabled_; }
  void forget() { watching_ = false; }
  // The core counted `instructions` and `cycles` of the proven turns instead of running them:
  // the head's visit moves to where the turn that runs now begins.
  void skipped(std::uint64_t instructions, std::uint64_t cycles) {
    head_.retired += instructions;
    head_.cycle += cycles;
  }
  // Timeline events ran (and no exception was taken): a loop being followed may still repeat,
  // if the one device register it reads was read after them and reads the same now.
  void events_ran() {
    if (watching_) {
      read_before_events_ = read_before_events_ || memory_.reads_logged() != 0;
      events_ran_ = true;
    }
  }

  // One iteration of a proven loop; none (0 instructions) when there is none.
  struct Turn {
    std::uint64_t instructions = 0;
    std::uint64_t cycles = 0;
  };
  // Where the run is before a block: instructions retired, the cycle count, and a count that
  // changes whenever a turn may cost other cycles than the one before (FlashAccelerator::misses).
  struct Progress {
    std::uint64_t retired;
    std::uint64_t cycle;
    std::uint64_t timing_changes;
  };

  // Before `block` at `address` runs; `runs_again`: right after itself. Returns one iteration
  // of a loop proven to repeat unchanged from here (the head at `address`). (Small and inline:
  // this runs before every block.)
  Turn before_block(std::uint32_t address, const BlockInfo& block, const Progress& progress,
                    const DeviceReads& reads, bool runs_again) {
    if (!enabled_) {
      return {};
    }
    if (reads.all != head_.reads.all || (runs_again && !block.side_effects)) {
      return visit(address, block, progress, reads);  // a device read, or a loop of one block
    }
    watch(block, progress.retired);
    return {};
  }

 private:
  static constexpr std::size_t kCoreRegisters = 16;  // r0-r12, SP, LR, xPSR
  static constexpr std::size_t kFpRegisters = 33;    // s0-s31, FPSCR
  using CoreState = std::array<std::uint32_t, kCoreRegisters>;
  using FpState = std::array<std::uint32_t, kFpRegisters>;

  struct Head {
    std::uint32_t address = 0;
    std::uint64_t retired = 0;
    std::uint64_t cycle = 0;
    std::uint64_t timing_changes = 0;
    DeviceReads reads;
    CoreState core{};
    std::optional<FpState> fp;  // read when the loop is expected to use the FPU
  };

  void watch(const BlockInfo& block, std::uint64_t retired) {
    if (watching_) {
      uses_fp_ = uses_fp_ || block.uses_fp;
      written_ |= block.registers_written;
      watching_ = !block.side_effects && retired - head_.retired <= kLongestIteration;
    }
  }

  Turn visit(std::uint32_t address, const BlockInfo& block, const Progress& progress,
             const DeviceReads& reads);
  // The core registers now: all of them, or only those in `written` (bit n: rn; xPSR always)
  // with the rest taken from `before`.
  CoreState read_core() const;
  CoreState read_core(std::uint16_t written, const CoreState& before) const;
  FpState read_fp() const;

  const UnicornCore& core_;
  MemoryMap& memory_;
  bool enabled_ = false;
  bool watching_ = false;            // since head_: no side effects, no forget(), not too long
  bool uses_fp_ = false;             // a block since head_ used the FPU
  std::uint16_t written_ = 0;        // the core registers the blocks since head_ may have written
  bool events_ran_ = false;          // since head_
  bool read_before_events_ = false;  // a device read since head_ came before them
  Head head_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_LOOP_FAST_FORWARD_H
