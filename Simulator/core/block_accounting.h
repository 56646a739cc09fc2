// The cycles and instructions of each block as the core runs it: the refill of the branch that
// led to it, the flash wait states of its code and literals (with a memo per block), the cycles
// saved running on from the block before, its divides' operand-dependent cycles, a lazy FP
// context save; the counts from reset; and where in the running block an access was made, so
// that it runs with the clock at its own instruction's cycle. A block's cycles are added when it
// starts; a block left part-way (a step, a checked run) has its instructions counted as the
// engine runs them.
#ifndef QUARVEL_SIM_CORE_BLOCK_ACCOUNTING_H
#define QUARVEL_SIM_CORE_BLOCK_ACCOUNTING_H

#include <cstdint>
#include <optional>

#include "core/block_decoder.h"
#include "core/block_sites.h"
#include "core/core_counts.h"
#include "core/debug_stops.h"
#include "core/flash_accelerator.h"
#include "core/instruction_timing.h"
#include "core/timeline.h"

namespace quarvel::sim {

class MemoryMap;
class UnicornCore;

// An extended frame's FP context (S0-S15, FPSCR: 17 words) costs a cycle a word: at entry with
// FPCCR.LSPEN = 0, at the handler's first FP instruction with lazy stacking, and at the return
// that unstacks it.
constexpr unsigned kFpContextCycles = 17;

class BlockAccounting {
 public:
  // Owns the flash read path and the decoded blocks, which the hot path reads at fixed offsets.
  BlockAccounting(Timeline& timeline, BlockSitesCache& sites, const MemoryMap& memory,
                  const UnicornCore& core, DebugStops& stops);
  BlockAccounting(const BlockAccounting&) = delete;
  BlockAccounting& operator=(const BlockAccounting&) = delete;

  // Cycle timing (else one cycle per instruction, no waits, free exceptions).
  FlashAccelerator& flash() { return flash_; }
  BlockCache& blocks() { return blocks_; }
  void set_cycle_timing(bool on) { cycle_timing_ = on; }
  bool cycle_timing() const { return cycle_timing_; }
  const CoreCounts& counts() const { return counts_; }
  // From reset: the counts start afresh, the stack watermark at `stack_pointer`.
  void reset_counts(std::uint32_t stack_pointer);
  // The processor was reset: no block ran before the next.
  void reset();

  // The cycles before the block's first instruction runs: the refill of the branch that led here
  // and the flash wait states of its code.
  [[gnu::always_inline]] Cycles arrival_wait(std::uint32_t address, const BlockInfo& block);
  // The block at `address` starts: its cycles and its instructions, now or, `open`, as the
  // engine runs them.
  [[gnu::always_inline]] void begin_block(std::uint32_t address, const BlockInfo& block, bool open);
  // The block runs right on from the one before (no branch, no exception in between).
  bool runs_on(std::uint32_t address) const {
    return previous_ != nullptr && address == last_block_end_ && !previous_->exit_always;
  }
  // The block that ran last, when the next runs right after it; nullptr after an exception.
  const BlockInfo* previous() const { return previous_; }
  // The block that ran last and where it ended, whatever came after it.
  const BlockInfo* last_block() const { return last_block_; }
  std::uint32_t last_block_end() const { return last_block_end_; }
  // The core was moved (a debugger's write, a code change): what follows is a new block.
  void forget_previous() { previous_ = nullptr; }
  void forget_blocks() {
    last_block_ = nullptr;
    previous_ = nullptr;
  }
  // An exception entry or return: the next block does not run on, the flash sequence breaks.
  void after_exception();
  // SP now, or `dip` bytes below it (negative) where the coming block takes it.
  void sample_stack_pointer(std::int32_t dip = 0);
  // The coming floating-point block saves a lazily stacked FP context.
  void save_fp_context() { fp_save_due_ = cycle_timing_; }
  // Turns of a loop counted instead of run.
  void count_fast_forwarded(std::uint64_t instructions) {
    counts_.instructions += instructions;
    counts_.fast_forwarded += instructions;
  }
  void count_skipped(std::uint64_t instructions) {
    counts_.instructions += instructions;
    counts_.skipped += instructions;
  }
  // A device access's bus wait cycles, as they happen.
  void add_bus_wait(unsigned cycles);

  // A block left part-way: its instructions up to `pc` (where the engine stopped) are counted;
  // all of them once it left.
  struct OpenBlock {
    const BlockInfo* block;
    std::uint32_t start;      // of the block
    std::uint32_t resume_at;  // where the engine stopped in it
    unsigned done;            // its instructions run so far
  };
  const std::optional<OpenBlock>& open_block() const { return open_; }
  void count_open_block(std::uint32_t pc);
  void close_open_block();
  // The code changed under it: its count so far stands.
  void drop_open_block() {
    open_.reset();
    stops_.set_block_open(false);
  }
  // The instructions before `offset` of the block the core is in ran, the rest will not: the
  // counts it was charged for them are taken back, to the cycle `at`.
  void end_block_before(std::uint32_t start, const BlockInfo& block, std::uint32_t offset,
                        Cycles at);
  // The cycle at which the instruction at `offset` of `block` (at `start`) begins, as charged.
  Cycles cycle_of(std::uint32_t start, const BlockInfo& block, std::uint32_t offset) const;

  // The running block's instruction that made an access, found from its address and the
  // registers; the accesses of one run of a block are found in order.
  struct LocatedAccess {
    std::uint32_t start;  // of the block
    const BlockInfo* block;
    std::uint32_t offset;  // of the instruction in it
    Cycles cycle;          // at which it begins
  };
  std::optional<LocatedAccess> locate(bool load, std::uint32_t address);
  // The cycle at which the access runs: its instruction's, or now when it is not found.
  Cycles access_cycle(bool load, std::uint32_t address);

 private:
  [[gnu::always_inline]] Cycles flash_wait(const BlockInfo& block);
  [[gnu::noinline]] Cycles flash_wait_anew(const BlockInfo& block);  // the memo does not hold
  static constexpr std::uint64_t kNoMemo = ~std::uint64_t{0};  // BlockInfo::FlashMemo::changes
  [[gnu::always_inline]] Cycles running_wait(const BlockInfo& block);
  Cycles divide_wait(const BlockInfo& block) const;

  Timeline& timeline_;
  FlashAccelerator flash_;
  BlockCache blocks_;
  BlockSitesCache& sites_;
  const MemoryMap& memory_;
  const UnicornCore& core_;
  DebugStops& stops_;

  bool cycle_timing_ = true;
  CoreCounts counts_;
  const BlockInfo* previous_ = nullptr;
  const BlockInfo* last_block_ = nullptr;
  std::uint32_t last_block_end_ = 0;
  std::optional<OpenBlock> open_;
  Cycles block_began_ = 0;       // the cycle the last block's first instruction began
  Cycles waits_in_block_ = 0;    // bus wait cycles of the running block's accesses so far
  std::size_t site_cursor_ = 0;  // the first access of the running block not yet located
  bool sample_sp_ = false;       // the last block moved SP in a way not decoded
  bool fp_save_due_ = false;     // the coming block saves the FP context (lazily)
  unsigned literal_wait_ = 0;    // of the coming block's literals (flash_wait)
  unsigned entry_saving_ = 0;    // of the coming block, run on from the one before (arrival_wait)
};

inline Cycles BlockAccounting::arrival_wait(std::uint32_t address, const BlockInfo& block) {
  Cycles wait = 0;
  entry_saving_ = 0;
  if (previous_ != nullptr) {
    if (runs_on(address)) {
      entry_saving_ = entry_saving(*previous_, block);
    } else if (previous_->exit != BranchKind::None) {
      wait += previous_->exit == BranchKind::Indirect
                  ? kRefillIndirect
                  : kRefillDirect + (block.entry_straddles ? kRefillStraddle : 0);
    }
  }
  literal_wait_ = 0;
  if (block.first_line != BlockInfo::kNotInFlash) {
    wait += flash_wait(block);
  }
  return wait;
}

inline void BlockAccounting::begin_block(std::uint32_t address, const BlockInfo& block, bool open) {
  if (sample_sp_ || block.sp_dip < 0) {
    sample_stack_pointer(block.sp_dip);
  }
  sample_sp_ = block.sp_unknown;
  block_began_ = timeline_.now();
  site_cursor_ = 0;
  waits_in_block_ = 0;
  if (cycle_timing_) {
    timeline_.advance(block.cycles - entry_saving_ + running_wait(block));
  } else {
    timeline_.advance(block.instructions);
  }
  if (open) {
    open_ = OpenBlock{&block, address, address, 0};  // counted as the engine runs it
    stops_.set_block_open(true);
  } else {
    counts_.instructions += block.instructions;
  }
  last_block_ = &block;
  last_block_end_ = address + block.size;
  previous_ = &block;
  ++counts_.blocks;
}

// The wait states of the block's code (now) and literals (as it runs, in literal_wait_): from
// the block's memo while its lines stay in the caches since they were all hits.
inline Cycles BlockAccounting::flash_wait(const BlockInfo& block) {
  BlockInfo::FlashMemo& memo = block.flash_memo;
  const std::uint64_t changes = flash_.changes();
  if (memo.current_line == flash_.current_line() &&
      (memo.changes == changes ||
       (memo.changes != kNoMemo && flash_.kept_since(memo.changes, block.first_line,
                                                     block.last_line, blocks_.literals(block))))) {
    memo.changes = changes;
    flash_.set_current_line(block.last_line);
    literal_wait_ = memo.literal_wait;
    return memo.fetch_wait;
  }
  return flash_wait_anew(block);
}

// The cycles the block's instructions spend beyond their table figures: the wait states of its
// literals, its divides' operand-dependent cycles, a lazy FP context save.
inline Cycles BlockAccounting::running_wait(const BlockInfo& block) {
  Cycles wait = 0;
  if (fp_save_due_) {
    fp_save_due_ = false;
    wait += kFpContextCycles;
  }
  wait += literal_wait_;
  if (block.divide_count != 0) {
    wait += divide_wait(block);
  }
  return wait;
}

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_BLOCK_ACCOUNTING_H
