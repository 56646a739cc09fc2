#include "core/cpu.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/access_sites.h"
#include "core/block_decoder.h"
#include "core/counting_loop_skip.h"
#include "core/exception_frames.h"
#include "core/exception_state.h"
#include "core/flash_accelerator.h"
#include "core/hex.h"
#include "core/instruction_timing.h"
#include "core/loop_fast_forward.h"
#include "core/memory_map.h"
#include "core/system_control.h"
#include "core/unicorn.h"

namespace quarvel::sim {
namespace {

// Exceptions the engine raises (its own numbering).
constexpr std::uint32_t kEngineSvc = 2;
constexpr std::uint32_t kEnginePrefetchAbort = 3;
constexpr std::uint32_t kEngineBreakpoint = 7;
constexpr std::uint32_t kEngineExceptionExit = 8;

constexpr std::uint64_t kNoStopAddress = 0xFFFFFFFFU;   // odd: never a Thumb PC
constexpr std::uint32_t kExcReturnFloor = 0xF0000000U;  // in handler mode, a return
constexpr std::uint32_t kIpsrMask = 0x1FFU;
constexpr std::uint32_t kThumb = 1U << 24;
constexpr std::uint32_t kItBits = 0x0600FC00U;
constexpr std::uint32_t kControlNpriv = 1U << 0;
constexpr std::uint32_t kControlFpca = 1U << 2;
constexpr std::uint32_t kPpbBase = MemoryMap::kPpbBase;
constexpr std::uint32_t kPpbEnd = MemoryMap::kPpbEnd;
constexpr std::uint32_t kExcReturnBasicFrame = 1U << 4;  // EXC_RETURN bit 4: no FP state

// Exception timings of the Cortex-M4 Technical Reference Manual ("Exception handling"): entry
// (stacking eight words, the vector fetch and the handler's first fetch) 12 cycles; return
// (unstacking) 10 cycles; tail-chaining, a pending exception taken as another returns, 6
// cycles in place of both. An extended frame's FP context (S0-S15, FPSCR: 17 words) costs a
// cycle a word: at entry with FPCCR.LSPEN = 0, at the handler's first FP instruction with lazy
// stacking, and at the return that unstacks it.
constexpr unsigned kEntryCycles = 12;
constexpr unsigned kReturnCycles = 10;
constexpr unsigned kTailChainCycles = 6;
constexpr unsigned kFpContextCycles = 17;

// The default memory map's execute-never regions: peripherals, devices and the system space.
bool execute_never(std::uint32_t address) {
  return (address >= 0x40000000U && address < 0x60000000U) || address >= 0xA0000000U;
}

}  // namespace

class Cpu::Impl {
 public:
  Impl(Timeline& timeline, Diagnostics& diagnostics);
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void load_flash(std::uint32_t offset, std::span<const std::uint8_t> bytes);
  void attach(Peripheral& peripheral, const BusSlot& slot) { memory_.attach(peripheral, slot); }
  void set_clock_tree(const ClockTree& clocks) { memory_.set_clock_tree(clocks); }
  void reset();
  RunOutcome run_until(Cycles limit);
  RunOutcome step(std::uint64_t instructions, Cycles limit);
  RunOutcome run_to_instruction(std::uint64_t count, Cycles limit) {
    instruction_limit_ = count;
    const RunOutcome outcome = run_until(limit);
    instruction_limit_ = kNoInstructionLimit;
    return outcome;
  }
  void set_breakpoint(std::uint32_t address, bool on);
  void note_stops(std::optional<std::uint64_t> before) {
    noting_before_ = before;
    last_noted_.reset();
  }
  std::optional<NotedStop> last_noted_stop() const { return last_noted_; }
  void set_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind, bool on);
  std::optional<WatchHit> last_watch_hit() const { return last_watch_hit_; }
  void system_reset();
  bool debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    const bool written = memory_.debug_write(address, bytes);
    blocks_.clear();  // the code may have changed
    block_sites_.clear();
    last_sites_ = nullptr;
    counting_loops_.clear();
    last_block_ = nullptr;
    previous_ = nullptr;
    open_.reset();
    checked_.reset();
    update_debugging();
    fast_forward_.forget();
    return written;
  }
  std::uint32_t read_register(int engine_register) const {
    return core_.reg(static_cast<uc_arm_reg>(engine_register));
  }
  void write_register(int engine_register, std::uint32_t value) {
    core_.set_reg(static_cast<uc_arm_reg>(engine_register), value);
    if (open_) {
      close_open_block();  // the debugger moved the core: what follows is a new block
    }
    previous_ = nullptr;
    fast_forward_.forget();
  }
  void request_stop() { stop_requested_.store(true, std::memory_order_relaxed); }
  void set_irq_line(int irq, bool high);
  void add_exception_listener(std::function<void(const ExceptionEvent&)> listener) {
    listeners_.push_back(std::move(listener));
  }
  void add_pc_watch(std::uint32_t address, PcWatch watch);
  void add_system_reset_listener(std::function<void()> listener) {
    system_reset_listeners_.push_back(std::move(listener));
  }
  void set_fast_forward(bool on) { fast_forward_.set_enabled(on); }
  void set_skip_counting_loops(bool on) { counting_loops_.set_enabled(on); }
  void set_timing(Timing timing) { cycle_timing_ = timing == Timing::CoreCycles; }
  FlashAccelerator& flash_accelerator() { return flash_; }
  std::uint64_t instructions_fast_forwarded() const { return forwarded_; }
  std::uint64_t instructions_skipped() const { return skipped_; }
  std::uint64_t blocks_run() const { return blocks_run_; }
  std::uint64_t instructions_retired() const { return retired_; }
  std::uint32_t lowest_stack_pointer() const { return lowest_sp_; }
  std::uint32_t read_u32(std::uint32_t address);
  std::uint32_t pc() const { return core_.reg(UC_ARM_REG_PC); }

 private:
  static void block_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
  static void interrupt_hook(uc_engine*, std::uint32_t intno, void* user);

  // Before every block. Without a debugger (the hot path) it is inlined into block_hook, with
  // the rare cases out of line; `kDebugging`: breakpoints, watchpoints, steps or a block left
  // part-way.
  template <bool kDebugging>
  [[gnu::always_inline]] void on_block(std::uint32_t address, std::uint32_t size);
  // What on_block does first while a debugger, a checked run, an instruction limit or a
  // restored FPCA asks for it. True when the block must not run now.
  [[gnu::noinline]] bool before_block_unusual(std::uint32_t address, std::uint32_t size);
  [[gnu::noinline]] void on_block_debugging(std::uint32_t address, std::uint32_t size);
  // A breakpoint in `block` (at `start`) from `address` on, where the engine resumes.
  [[gnu::noinline]] bool stop_at_breakpoint(const BlockInfo& block, std::uint32_t start,
                                            std::uint32_t address);
  [[gnu::noinline]] bool resume_open_block(std::uint32_t address);
  // The instructions of the open block up to where the engine stopped; all of them once it left.
  void count_open_block();
  void close_open_block();
  // Where a step ended: the breakpoint it ran to, the steps asked for, or on.
  bool step_done();
  [[gnu::noinline]] void notify_pc_watches(std::uint32_t address);
  bool runs_on(std::uint32_t address) const {
    return previous_ != nullptr && address == last_block_end_ && !previous_->exit_always;
  }
  [[gnu::always_inline]] Cycles arrival_wait(std::uint32_t address, const BlockInfo& block);
  [[gnu::always_inline]] Cycles running_wait(const BlockInfo& block);
  [[gnu::always_inline]] Cycles flash_wait(const BlockInfo& block);
  // flash_wait when the block's memo does not hold.
  [[gnu::noinline]] Cycles flash_wait_anew(const BlockInfo& block);
  static constexpr std::uint64_t kNoMemo = ~std::uint64_t{0};  // BlockInfo::FlashMemo::changes
  Cycles divide_wait(const BlockInfo& block) const;
  void skip_iterations(const LoopFastForward::Turn& turn);
  void skip_counting_turns(std::uint32_t address, const BlockInfo& block, std::uint32_t size);
  // The bytes of a loop whose last turn ended just now by branching back to `block` at
  // `address`, when they may be a counting loop: the block, when it ran right before itself;
  // else the code from it to the end of the block that branched back, when that is at most
  // kLongestLoop bytes on and no block start in it is watched. 0: none, or found to be none.
  static constexpr std::uint32_t kLongestLoop = 256;
  std::uint32_t loop_size(std::uint32_t address, const BlockInfo& block) const {
    const std::uint32_t back = last_block_end_ - address;  // huge after a jump forward
    std::uint32_t size = 0;
    if (previous_ == &block) {
      size = block.size;
    } else if (back - 1 < kLongestLoop && back > block.size &&
               previous_->exit != BranchKind::None) {
      size = back;
    } else {
      return 0;
    }
    if (size == block.refused_loop_size) {
      return 0;
    }
    for (std::uint32_t at = address + 2; any_pc_watch_ && at < address + size; at += 2) {
      if (may_be_watched(at)) {
        return 0;
      }
    }
    return size;
  }
  // Whether the turns of a loop over [address, address + size) may be skipped while debugging:
  // not during a step or a block left part-way, not with a watchpoint set (an access in a
  // skipped turn would go unseen), not with a breakpoint in the loop.
  bool may_skip_turns(std::uint32_t address, std::uint32_t size) const {
    if (!debugging()) {
      return true;
    }
    if (stepping() || open_ || !watchpoints_.empty()) {
      return false;
    }
    const auto at = std::lower_bound(breakpoints_.begin(), breakpoints_.end(), address);
    return at == breakpoints_.end() || *at >= address + size;
  }
  // The cycle before which skipped turns must end: the next event's, or the run's limit.
  Cycles skip_bound() const { return std::min(timeline_.next_due(), limit_); }
  [[gnu::noinline]] bool attend(std::uint32_t address);
  [[gnu::noinline]] bool refuse(const BlockInfo& block, std::uint32_t address);
  void on_interrupt(std::uint32_t intno);
  void after_emulation(uc_err err);
  void reset_processor();
  void sleep();

  void stop(StopReason reason, std::uint32_t pc, std::string detail);
  // From the block hook: the run stops before the block at `address` runs. The engine's PC may
  // still be that of an earlier block (a block entered by a chained jump does not store it), so
  // it is set to the block's start, where the next run resumes.
  void stop_before(std::uint32_t address, StopReason reason, std::string detail) {
    resume_at(address);
    stop(reason, address, std::move(detail));
  }
  void resume_at(std::uint32_t address) {
    core_.set_reg(UC_ARM_REG_PC, address | (core_.reg(UC_ARM_REG_XPSR) & kThumb) >> 24U);
  }
  void lock_up(std::uint32_t pc, std::string detail);
  bool take_pending(std::uint32_t return_address);
  void take_bus_fault(std::uint32_t return_address);
  void take_precise_read_fault();
  // A block starting at `address`: the cycles before its first instruction and the PC watches
  // on it (arrive), then its cycles and its instructions, now or, `open`, as the engine runs
  // them (begin_block).
  [[gnu::always_inline]] void arrive(std::uint32_t address, const BlockInfo& block);
  [[gnu::always_inline]] void begin_block(std::uint32_t address, const BlockInfo& block, bool open);
  struct LocatedAccess {
    std::uint32_t start;  // of the block
    const BlockInfo* block;
    std::uint32_t offset;  // of the instruction in it
    Cycles cycle;          // at which it begins
  };
  std::optional<LocatedAccess> locate_in_block(bool load, std::uint32_t address);
  // The instructions before `offset` of the block the core is in ran, the rest will not: the
  // counts it was charged for them are taken back, to the cycle `at`.
  void end_block_before(std::uint32_t start, const BlockInfo& block, std::uint32_t offset,
                        Cycles at);
  // Alignment and division by zero, which the engine does not check (ARMv7-M A3.2.1, B3.2.8):
  // the block's accesses are checked with the registers at its start where those are theirs;
  // the engine steps up to any other, or to a faulting one, and it is checked there.
  bool check_block_before(const BlockInfo& block, std::uint32_t address);
  bool check_before_step();
  std::optional<std::uint32_t> next_check(std::uint32_t start, const BlockInfo& block,
                                          std::uint32_t from);
  bool needs_check(const AccessSite& site) const;
  bool misaligned(const AccessSite& site, std::uint32_t address) const;
  void find_known_fault(std::uint32_t start, const BlockInfo& block);
  std::optional<std::uint32_t> known_fault_at_;  // in the running block (find_known_fault)
  // Its accesses and divides in IT blocks that the registers at its start show faulting if they
  // run: checked at each instruction, where its condition shows whether it does.
  std::vector<std::uint32_t> conditional_faults_;
  // The instruction at the PC passes its IT block's condition, or is in none (EPSR.IT, APSR).
  bool passes_it_condition() const;
  // The UsageFault status (UNALIGNED, DIVBYZERO) the instruction at `address` takes with the
  // registers as they are; 0: none.
  std::uint32_t instruction_fault(std::uint32_t address);
  void raise_instruction_fault(std::uint32_t address, std::uint32_t cfsr);
  // A block run up to an instruction to check: the engine stops at `until` (its translation of
  // the block ends there), the block counted as a whole as in a run without the stop.
  struct CheckedRun {
    const BlockInfo* block;  // the whole block (the engine reports the part it runs)
    std::uint32_t start;
    std::uint32_t until;
  };
  std::optional<CheckedRun> checked_;
  // FPCCR.ASPEN = 0: CONTROL.FPCA as it was before an FP block, put back after it (the engine sets
  // it on every FP instruction); a block that writes CONTROL itself keeps what it wrote.
  std::optional<std::uint32_t> fpca_before_;
  void restore_fpca() {
    const std::uint32_t control = core_.reg(UC_ARM_REG_CONTROL);
    core_.set_reg(UC_ARM_REG_CONTROL, (control & ~kControlFpca) | *fpca_before_);
    fpca_before_.reset();
  }
  bool reported_control_read_ = false;
  // The part of the checked block the engine begins at `address`: runs on, counted already.
  bool continue_checked_block(std::uint32_t address, std::uint32_t size);
  void after_checked_part();
  // A literal in flash, which never changes under a block's decoded sites.
  const LiteralReader flash_literal_ =
      [this](std::uint32_t address) -> std::optional<std::uint32_t> {
    if (address < kFlashBase || address - kFlashBase > kFlashSize - 4) {
      return std::nullopt;
    }
    std::uint32_t word = 0;
    std::memcpy(&word, memory_.memory(address, 4).data(), 4);
    return word;
  };
  std::uint32_t register_value(unsigned r) const { return core_.reg(kCoreRegisterIds[r]); }
  Cycles access_cycle(bool load, std::uint32_t address);
  // The cycles of `block` (at `start`) before the instruction at `start + offset`, as charged.
  Cycles cycles_before(std::uint32_t start, const BlockInfo& block, std::uint32_t offset) const;
  // A synchronous fault (or SVC) of exception `number` with its status bits, routed as the
  // architecture routes it: to itself, escalated to HardFault, or to lockup.
  void raise(int number, std::uint32_t cfsr, std::uint32_t hfsr, std::uint32_t return_address);
  void take(int number, std::uint32_t return_address);
  void return_from_exception(std::uint32_t exc_return);
  void time_entry(int number);
  void time_return(std::uint32_t exc_return);
  std::optional<std::string> spin_lockup(std::uint32_t address) const;

  PriorityMasks masks() const;
  bool fp_allowed() const;
  std::uint32_t current_exception() const { return core_.reg(UC_ARM_REG_IPSR) & kIpsrMask; }
  std::uint32_t resume_pc() const;
  // SP now, or `dip` bytes below it (negative) where the coming block takes it.
  void sample_stack_pointer(std::int32_t dip = 0);
  void report(std::string message) { diagnostics_.report("core", std::move(message)); }
  void notify(ExceptionEvent::Kind kind, int number, std::uint32_t pc) const;
  ExceptionState& exceptions() { return system_control_.exceptions(); }
  const ExceptionState& exceptions() const { return system_control_.exceptions(); }

  Timeline& timeline_;
  Diagnostics& diagnostics_;
  UnicornCore core_;
  SystemControl system_control_;
  MemoryMap memory_;
  FlashAccelerator flash_;
  ExceptionFrames frames_;
  BlockCache blocks_;
  LoopFastForward fast_forward_{core_, memory_};
  CountingLoopSkip counting_loops_{core_, memory_};
  std::vector<std::function<void(const ExceptionEvent&)>> listeners_;
  // Sorted by address; several watches may share one.
  std::vector<std::pair<std::uint32_t, PcWatch>> pc_watches_;
  // One bit per halfword address modulo kPcWatchFilterBits, set for each watched address: the
  // block hook tests one bit before searching the watches.
  static constexpr std::uint32_t kPcWatchFilterBits = 4096;
  std::array<std::uint64_t, kPcWatchFilterBits / 64> pc_watch_filter_{};
  static std::uint32_t pc_watch_bit(std::uint32_t address) {
    return (address >> 1U) % kPcWatchFilterBits;
  }
  bool may_be_watched(std::uint32_t address) const {
    const std::uint32_t bit = pc_watch_bit(address);
    return any_pc_watch_ && ((pc_watch_filter_[bit / 64] >> (bit % 64)) & 1U) != 0;
  }
  bool any_pc_watch_ = false;

  Cycles limit_ = 0;
  static constexpr std::uint64_t kNoInstructionLimit = ~std::uint64_t{0};
  std::uint64_t instruction_limit_ = kNoInstructionLimit;  // run_to_instruction
  // Before the block at `address`, ahead of anything it attends to, as a step would stop.
  [[gnu::noinline]] bool stop_at_instruction_limit(std::uint32_t address, std::uint32_t size);
  std::atomic<bool> stop_requested_{false};
  std::optional<RunOutcome> outcome_;    // how the current run ends, once known
  std::optional<RunOutcome> locked_up_;  // a locked-up core runs no more until reset
  std::optional<BusFault> bus_fault_;    // raised by the block that just ran
  Cycles block_began_ = 0;               // the cycle the last block's first instruction began
  // The loads and stores of blocks that made a device access or faulted, by the block's start,
  // with the cycles before each (locate_in_block); the first of the running block not yet found.
  struct BlockSites {
    std::uint32_t size = 0;
    bool timed = false;  // cycle_timing_ when found
    std::vector<AccessSite> sites;
    std::vector<Cycles> before;
    // The block's one load and one store, when it has only one: no search finds them.
    static constexpr std::size_t kNone = ~std::size_t{0};
    std::size_t only_load = kNone;
    std::size_t only_store = kNone;
    // The accesses that always need aligned addresses, and whether each has its address from
    // the registers at the block's start: the common case, checked without a search.
    std::vector<std::uint16_t> always_aligned;
    bool all_known_at_start = true;
  };
  const BlockSites& sites_of(std::uint32_t start, const BlockInfo& block);
  std::unordered_map<std::uint32_t, BlockSites> block_sites_;  // nodes: stable addresses
  BlockSites* last_sites_ = nullptr;
  std::uint32_t last_sites_start_ = 0;
  std::size_t site_cursor_ = 0;
  Cycles waits_in_block_ = 0;        // bus wait cycles of the running block's accesses so far
  bool sleeping_ = false;            // in WFI or WFE
  bool sleep_wakes_masked_ = false;  // WFI: an interrupt PRIMASK holds off wakes it too
  bool event_register_ = false;      // set by SEV, cleared by the WFE that consumes it
  bool reset_requested_ = false;     // AIRCR.SYSRESETREQ written during the last block
  bool sleep_on_exit_ = false;       // stopped on a return to thread mode to sleep
  std::vector<std::function<void()>> system_reset_listeners_;
  // Debugger: breakpoints (sorted); steps, which have the engine run one instruction at a time;
  // the block a step is inside, whose instructions are counted as they run (its cycles were
  // added at its start, as always, so the models see the same time at every access).
  std::vector<std::uint32_t> breakpoints_;
  // note_stops: the bound, and the last stop noted before it.
  std::optional<std::uint64_t> noting_before_;
  std::optional<NotedStop> last_noted_;
  // The breakpoints in the block at `start` that the run reaches before the bound, noted.
  void note_breakpoints(const BlockInfo& block, std::uint32_t start);
  std::optional<std::uint64_t> steps_;   // engine steps still to run
  std::optional<std::uint32_t> run_to_;  // a breakpoint inside a block, reached step by step
  struct OpenBlock {
    const BlockInfo* block;
    std::uint32_t start;      // of the block
    std::uint32_t resume_at;  // where the engine stopped in it
    unsigned done;            // its instructions run so far
  };
  std::optional<OpenBlock> open_;
  bool restart_engine_ = false;  // stopped to run up to a breakpoint inside a block
  bool counting_ = false;        // the engine's translations count instructions
  // Steps have the engine run one instruction at a time, and blocks are counted as they run.
  bool stepping() const { return steps_.has_value() || run_to_.has_value(); }
  // Breakpoints, watchpoints, a step or a block left part-way: the block hook's slower path.
  bool debugging() const { return debugging_; }
  void update_debugging() {
    debugging_ = !breakpoints_.empty() || !watchpoints_.empty() || stepping() || open_;
  }
  struct Watchpoint {
    std::uint32_t address;
    std::uint32_t length;
    WatchKind kind;
    bool operator==(const Watchpoint&) const = default;
  };
  std::vector<Watchpoint> watchpoints_;
  std::vector<uc_hook> access_hooks_;       // one for each watched range
  std::optional<WatchHit> watch_hit_;       // during a run
  std::optional<WatchHit> last_watch_hit_;  // of the last Watchpoint stop
  static void access_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                          std::int64_t value, void* user);
  void on_access(bool write, std::uint32_t address, unsigned size);
  bool debugging_ = false;
  bool sample_sp_ = false;  // the last block moved SP in a way not decoded
  const BlockInfo* last_block_ = nullptr;
  std::uint32_t last_block_end_ = 0;
  // Cycle timing (else one cycle per instruction, no waits, free exceptions).
  bool cycle_timing_ = true;
  // The block that ran last, when the next runs right after it (no exception in between).
  const BlockInfo* previous_ = nullptr;
  bool tail_chain_ = false;       // a return found an exception to tail-chain to
  bool lazy_fp_pending_ = false;  // an extended frame whose FP context is not saved
  bool fp_save_due_ = false;      // the coming block saves it (lazily)
  unsigned literal_wait_ = 0;     // of the coming block's literals (flash_wait)
  unsigned entry_saving_ = 0;     // of the coming block, run on from the one before (arrival_wait)

  std::uint64_t retired_ = 0;
  std::uint64_t forwarded_ = 0;
  std::uint64_t skipped_ = 0;
  std::uint64_t blocks_run_ = 0;
  std::uint32_t lowest_sp_ = 0;
};

Cpu::Impl::Impl(Timeline& timeline, Diagnostics& diagnostics)
    : timeline_(timeline),
      diagnostics_(diagnostics),
      system_control_(timeline, diagnostics, [this] { return current_exception(); }),
      memory_(core_, system_control_, diagnostics,
              [this](const BusFault& fault) {
                if (!bus_fault_) {
                  bus_fault_ = fault;
                }
              }),
      frames_(core_, memory_, system_control_),
      blocks_(memory_.code_regions()) {
  uc_hook hook = 0;
  UnicornCore::check(uc_hook_add(core_.engine(), &hook, UC_HOOK_BLOCK,
                                 reinterpret_cast<void*>(block_hook), this, 1, 0),
                     "add the block hook");
  UnicornCore::check(uc_hook_add(core_.engine(), &hook, UC_HOOK_INTR,
                                 reinterpret_cast<void*>(interrupt_hook), this, 1, 0),
                     "add the interrupt hook");
  memory_.set_access_clock(
      timeline_, [this](bool load, std::uint32_t address) { return access_cycle(load, address); });
  memory_.set_bus_wait_listener([this](unsigned cycles) {
    if (cycle_timing_) {
      waits_in_block_ += cycles;
      timeline_.advance(cycles);
    }
  });
  system_control_.set_reset_request_handler([this] {
    reset_requested_ = true;
    uc_emu_stop(core_.engine());
  });
}

void Cpu::Impl::load_flash(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  memory_.load_flash(offset, bytes);
  blocks_.clear();
  block_sites_.clear();
  last_sites_ = nullptr;
  counting_loops_.clear();
  last_block_ = nullptr;
  previous_ = nullptr;
  fast_forward_.forget();
}

void Cpu::Impl::reset() {
  reset_processor();
  retired_ = 0;
  forwarded_ = 0;
  skipped_ = 0;
  blocks_run_ = 0;
  lowest_sp_ = core_.reg(UC_ARM_REG_MSP);
}

// A system reset (AIRCR.SYSRESETREQ): the processor and every model start again from their
// reset state; the counts of the run go on. The run continues from the vector table.
void Cpu::Impl::system_reset() {
  reset_requested_ = false;
  const std::uint32_t at = pc();
  reset_processor();
  notify(ExceptionEvent::Kind::Entry, kExceptionReset, at);
  for (const auto& listener : system_reset_listeners_) {
    listener();
  }
}

void Cpu::Impl::reset_processor() {
  system_control_.reset();
  outcome_.reset();
  locked_up_.reset();
  bus_fault_.reset();
  sleeping_ = false;
  sleep_on_exit_ = false;
  event_register_ = false;
  sample_sp_ = false;
  last_block_ = nullptr;
  previous_ = nullptr;
  open_.reset();
  checked_.reset();
  update_debugging();
  tail_chain_ = false;
  lazy_fp_pending_ = false;
  flash_.reset();
  fast_forward_.forget();
  counting_loops_.forget();

  std::uint32_t vectors[2] = {};
  std::memcpy(vectors, memory_.memory(0, sizeof vectors).data(), sizeof vectors);
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) {
    core_.set_reg(static_cast<uc_arm_reg>(r), 0);
  }
  for (int s = UC_ARM_REG_S0; s <= UC_ARM_REG_S31; ++s) {
    core_.set_reg(static_cast<uc_arm_reg>(s), 0);
  }
  core_.set_reg(UC_ARM_REG_FPSCR, 0);
  core_.set_reg(UC_ARM_REG_PRIMASK, 0);
  core_.set_reg(UC_ARM_REG_FAULTMASK, 0);
  core_.set_reg(UC_ARM_REG_BASEPRI, 0);
  core_.set_reg(UC_ARM_REG_XPSR_NZCVQG, (vectors[1] & 1U) != 0 ? kThumb : 0U);
  core_.set_reg(UC_ARM_REG_CONTROL, 0);
  core_.set_reg(UC_ARM_REG_PSP, 0);
  core_.set_reg(UC_ARM_REG_MSP, vectors[0] & ~3U);
  core_.set_reg(UC_ARM_REG_LR, 0xFFFFFFFFU);
  core_.set_reg(UC_ARM_REG_PC, vectors[1]);
}

RunOutcome Cpu::Impl::run_until(Cycles limit) {
  if (locked_up_) {
    return *locked_up_;
  }
  limit_ = limit;
  outcome_.reset();
  memory_.map_peripheral_space();
  while (!outcome_) {
    if (stepping() && (check_before_step() || step_done())) {
      continue;
    }
    if (timeline_.now() >= limit_) {
      stop(StopReason::TimeLimit, pc(), "the time limit was reached");
    } else if (sleeping_) {
      sleep();
    } else {
      const bool stepping_now = stepping();
      if (stepping_now != counting_) {
        counting_ = stepping_now;  // the engine translates code anew for counting
        memory_.forget_translations();
      }
      const uc_err err =
          uc_emu_start(core_.engine(), resume_pc(), checked_ ? checked_->until : kNoStopAddress, 0,
                       stepping_now ? 1 : 0);
      if (stepping_now) {
        count_open_block();
      }
      const bool hint_ended =
          last_block_ != nullptr && pc() == last_block_end_ && last_block_->end != BlockEnd::Other;
      if (restart_engine_ && !outcome_) {
        restart_engine_ = false;  // a breakpoint inside a block: now step up to it
      } else if (checked_ && !outcome_ && err == UC_ERR_OK && pc() == checked_->until) {
        after_checked_part();
      } else if (reset_requested_ && !outcome_) {
        system_reset();
      } else if (sleep_on_exit_ && !outcome_) {
        sleep_on_exit_ = false;
        sleeping_ = true;
        sleep_wakes_masked_ = true;
      } else if (stepping_now && !outcome_ && err == UC_ERR_OK && !hint_ended) {
        if (steps_) {
          --*steps_;  // the engine ran one instruction
        }
      } else if (!outcome_) {
        after_emulation(err);
      }
    }
  }
  steps_.reset();
  run_to_.reset();
  update_debugging();
  return *outcome_;
}

bool Cpu::Impl::step_done() {
  if (run_to_) {
    if (pc() == *run_to_) {
      stop(StopReason::Breakpoint, *run_to_, "breakpoint at " + hex(*run_to_));
      return true;
    }
    if (open_ && (pc() > *run_to_ || pc() < open_->start)) {
      run_to_.reset();  // passed it without running it (a condition failed, an exception): run on
      update_debugging();
    }
    return false;
  }
  if (steps_ && *steps_ == 0) {
    stop(StopReason::Stepped, pc(), "the instructions asked for have run");
    return true;
  }
  return false;
}

RunOutcome Cpu::Impl::step(std::uint64_t instructions, Cycles limit) {
  if (instructions == 0) {
    return RunOutcome{StopReason::Stepped, pc(), "no instructions were asked for"};
  }
  if (locked_up_) {
    return *locked_up_;
  }
  steps_ = instructions;
  update_debugging();
  return run_until(limit);
}

void Cpu::Impl::set_breakpoint(std::uint32_t address, bool on) {
  address &= ~1U;
  const auto at = std::lower_bound(breakpoints_.begin(), breakpoints_.end(), address);
  const bool present = at != breakpoints_.end() && *at == address;
  if (on && !present) {
    breakpoints_.insert(at, address);
    update_debugging();
  } else if (!on && present) {
    breakpoints_.erase(at);
    update_debugging();
  }
}

void Cpu::Impl::set_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind,
                               bool on) {
  const Watchpoint point{address, std::max<std::uint32_t>(length, 1), kind};
  const auto at = std::find(watchpoints_.begin(), watchpoints_.end(), point);
  if (on && at == watchpoints_.end()) {
    watchpoints_.push_back(point);
  } else if (!on && at != watchpoints_.end()) {
    watchpoints_.erase(at);
  }
  for (const uc_hook hook : access_hooks_) {
    uc_hook_del(core_.engine(), hook);
  }
  access_hooks_.clear();
  for (const Watchpoint& watched : watchpoints_) {
    uc_hook hook = 0;
    UnicornCore::check(uc_hook_add(core_.engine(), &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                                   reinterpret_cast<void*>(access_hook), this, watched.address,
                                   std::uint64_t{watched.address} + watched.length - 1),
                       "add a watchpoint's access hook");
    access_hooks_.push_back(hook);
  }
  update_debugging();
}

void Cpu::Impl::access_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                            std::int64_t, void* user) {
  static_cast<Impl*>(user)->on_access(type == UC_MEM_WRITE, static_cast<std::uint32_t>(address),
                                      static_cast<unsigned>(size));
}

void Cpu::Impl::on_access(bool write, std::uint32_t address, unsigned size) {
  for (const Watchpoint& point : watchpoints_) {
    const bool kind = point.kind == WatchKind::Access || (point.kind == WatchKind::Write) == write;
    const bool overlaps = std::uint64_t{address} + size > point.address &&
                          address < std::uint64_t{point.address} + point.length;
    if (kind && overlaps && !watch_hit_) {
      watch_hit_ = WatchHit{std::max(address, point.address), point.kind};  // the block ends
    }
  }
}

void Cpu::Impl::set_irq_line(int irq, bool high) {
  if (irq < 0 || irq >= ExceptionState::kIrqCount) {
    throw std::out_of_range("IRQ " + std::to_string(irq) +
                            " does not exist on the STM32F401: device interrupts are 0 to 84");
  }
  exceptions().set_line(16 + irq, high);
}

std::uint32_t Cpu::Impl::read_u32(std::uint32_t address) {
  const std::span<const std::uint8_t> bytes = memory_.memory(address, 4);
  if (!bytes.empty()) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), 4);
    return value;
  }
  if (address >= SystemControl::kBase && address - SystemControl::kBase < SystemControl::kSize) {
    return system_control_.peek(address - SystemControl::kBase).value_or(0);
  }
  return memory_.peek_peripheral(address);
}

void Cpu::Impl::block_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
  Impl& impl = *static_cast<Impl*>(user);
  if (impl.debugging()) {
    impl.on_block_debugging(static_cast<std::uint32_t>(address), size);
  } else {
    impl.on_block<false>(static_cast<std::uint32_t>(address), size);
  }
}

void Cpu::Impl::on_block_debugging(std::uint32_t address, std::uint32_t size) {
  on_block<true>(address, size);
}

void Cpu::Impl::interrupt_hook(uc_engine*, std::uint32_t intno, void* user) {
  static_cast<Impl*>(user)->on_interrupt(intno);
}

// Runs before every block, so the common case (nothing due, nothing pending) stays short.
// Returning after a stop or after an exception has been taken skips the block: the engine
// resumes at the new PC, or later at this block's address.
template <bool kDebugging>
inline void Cpu::Impl::on_block(std::uint32_t address, std::uint32_t size) {
  memory_.undo_flash_writes();
  if ((kDebugging || fpca_before_ || checked_ || instruction_limit_ != kNoInstructionLimit) &&
      before_block_unusual(address, size)) {
    return;
  }
  const Cycles now = timeline_.now();
  const bool attention = now >= timeline_.next_due() || now >= limit_ ||
                         stop_requested_.load(std::memory_order_relaxed) || bus_fault_ ||
                         exceptions().any_pending_enabled();
  if (attention) {
    if (attend(address)) {
      fast_forward_.forget();
      return;
    }
    fast_forward_.events_ran();
  }
  const BlockInfo& block = blocks_.lookup(address, size);
  if ((block.uses_fp || block.branches_to_self || block.sends_event) && refuse(block, address)) {
    return;
  }
  const bool stepping_now = kDebugging && debugging() && stepping();
  if (kDebugging && debugging() && !breakpoints_.empty()) {
    if (noting_before_) {
      note_breakpoints(block, address);
    } else if (!stepping() && stop_at_breakpoint(block, address, address)) {
      return;
    }
  }
  if (const SystemControl::Traps traps = system_control_.traps();
      (block.aligned_access || traps.unaligned || traps.divide_by_zero) && !stepping_now &&
      check_block_before(block, address)) {
    return;
  }
  arrive(address, block);
  if (stepping_now) {
    fast_forward_.forget();  // a step counts every instruction it runs
  } else if (const LoopFastForward::Turn turn = fast_forward_.before_block(
                 address, block, {retired_, timeline_.now(), flash_.misses()},
                 memory_.device_reads(), previous_ == &block);
             turn.instructions != 0) {
    skip_iterations(turn);
  } else if (previous_ != nullptr && !may_be_watched(address)) {
    if (const std::uint32_t loop = loop_size(address, block);
        loop != 0 && may_skip_turns(address, loop)) {
      skip_counting_turns(address, block, loop);
    }
  }
  begin_block(address, block, stepping_now);
}

bool Cpu::Impl::before_block_unusual(std::uint32_t address, std::uint32_t size) {
  if (fpca_before_) {
    restore_fpca();
  }
  if (checked_ && continue_checked_block(address, size)) {
    return true;
  }
  if (debugging() && watch_hit_) {
    last_watch_hit_ = watch_hit_;
    watch_hit_.reset();
    if (!noting_before_) {
      stop_before(address, StopReason::Watchpoint,
                  "watchpoint at " + hex(last_watch_hit_->address));
      return true;
    }
    if (retired_ < *noting_before_) {
      last_noted_ = NotedStop{retired_, StopReason::Watchpoint, last_watch_hit_};
    }
  }
  if (debugging() && open_) {
    if (address == open_->resume_at && address + size == open_->start + open_->block->size &&
        resume_open_block(address)) {
      return true;
    }
    close_open_block();  // it ran to its end
  }
  return instruction_limit_ != kNoInstructionLimit && stop_at_instruction_limit(address, size);
}

inline void Cpu::Impl::arrive(std::uint32_t address, const BlockInfo& block) {
  if (cycle_timing_) {
    timeline_.advance(arrival_wait(address, block));
  }
  if (may_be_watched(address)) {
    notify_pc_watches(address);
  }
}

inline void Cpu::Impl::begin_block(std::uint32_t address, const BlockInfo& block, bool open) {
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
    update_debugging();
  } else {
    retired_ += block.instructions;
  }
  last_block_ = &block;
  last_block_end_ = address + block.size;
  previous_ = &block;
  ++blocks_run_;
}

bool Cpu::Impl::stop_at_instruction_limit(std::uint32_t address, std::uint32_t size) {
  if (stepping() || retired_ + blocks_.lookup(address, size).instructions <= instruction_limit_) {
    return false;
  }
  stop_before(address, StopReason::Stepped, "the instruction count asked for is reached");
  return true;
}

// A block runs from its start to its end (exceptions are taken between blocks), so each
// breakpoint in it is reached after the instructions before it.
void Cpu::Impl::note_breakpoints(const BlockInfo& block, std::uint32_t start) {
  const std::span<const std::uint8_t> code = memory_.memory(start, block.size);
  for (auto at = std::lower_bound(breakpoints_.begin(), breakpoints_.end(), start);
       at != breakpoints_.end() && *at < start + block.size; ++at) {
    const std::uint64_t count = retired_ + instructions_before(code, *at - start);
    if (count < *noting_before_) {
      last_noted_ = NotedStop{count, StopReason::Breakpoint, std::nullopt};
    }
  }
}

// A breakpoint at the block's start stops the run before it; one inside it has the engine step
// up to it.
bool Cpu::Impl::stop_at_breakpoint(const BlockInfo& block, std::uint32_t start,
                                   std::uint32_t address) {
  const auto at = std::lower_bound(breakpoints_.begin(), breakpoints_.end(), address);
  if (at == breakpoints_.end() || *at >= start + block.size) {
    return false;
  }
  if (*at == address) {
    stop_before(address, StopReason::Breakpoint, "breakpoint at " + hex(address));
    return true;
  }
  run_to_ = *at;
  update_debugging();
  restart_engine_ = true;
  resume_at(address);
  uc_emu_stop(core_.engine());
  return true;
}

// The engine resumes where a step stopped inside a block: the block goes on, with no exception
// taken before its end, as in a run without the stop. False when a breakpoint in its rest stops
// the run first.
bool Cpu::Impl::resume_open_block(std::uint32_t address) {
  if (!breakpoints_.empty() && !stepping() &&
      stop_at_breakpoint(*open_->block, open_->start, address)) {
    return true;
  }
  if (!stepping()) {
    close_open_block();
  }
  return true;
}

void Cpu::Impl::count_open_block() {
  if (!open_) {
    return;
  }
  const std::uint32_t at = pc();
  if (at < open_->start || at >= open_->start + open_->block->size) {
    close_open_block();
    return;
  }
  const unsigned done =
      instructions_before(memory_.memory(open_->start, open_->block->size), at - open_->start);
  retired_ += done - open_->done;
  open_->done = done;
  open_->resume_at = at;
}

void Cpu::Impl::close_open_block() {
  retired_ += open_->block->instructions - open_->done;
  open_.reset();
  update_debugging();
}

// The cycles before the block's first instruction runs: the refill of the branch that led here
// and the flash wait states of its code.
inline Cycles Cpu::Impl::arrival_wait(std::uint32_t address, const BlockInfo& block) {
  Cycles wait = 0;
  tail_chain_ = false;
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

// The wait states of the block's code (now) and literals (as it runs, in literal_wait_): from
// the block's memo while its lines stay in the caches since they were all hits.
inline Cycles Cpu::Impl::flash_wait(const BlockInfo& block) {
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

Cycles Cpu::Impl::flash_wait_anew(const BlockInfo& block) {
  BlockInfo::FlashMemo& memo = block.flash_memo;
  const std::uint64_t epoch = flash_.epoch();
  const std::uint32_t current = flash_.current_line();
  const unsigned fetch = flash_.fetch(block.first_line, block.last_line);
  unsigned literals = 0;
  for (const std::uint32_t line : blocks_.literals(block)) {
    literals += flash_.read_data(line);
  }
  if (flash_.epoch() == epoch) {  // all hits
    memo = {flash_.changes(), current, static_cast<std::uint16_t>(fetch),
            static_cast<std::uint16_t>(literals)};
  }
  literal_wait_ = literals;
  return fetch;
}

// The cycles the block's instructions spend beyond their table figures: the wait states of its
// literals, its divides' operand-dependent cycles, a lazy FP context save.
inline Cycles Cpu::Impl::running_wait(const BlockInfo& block) {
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

// The cycles of the block's divides beyond the 2 counted for each, from their operands.
Cycles Cpu::Impl::divide_wait(const BlockInfo& block) const {
  const auto value = [this](const DivideSite::Operand& operand) -> std::optional<std::uint32_t> {
    switch (operand.source) {
      case DivideSite::Source::Register:
        return core_.reg(kCoreRegisterIds[operand.value & 15U]);
      case DivideSite::Source::Constant:
        return operand.value;
      case DivideSite::Source::Unknown:
        break;
    }
    return std::nullopt;
  };
  Cycles wait = 0;
  for (const DivideSite& site : blocks_.divides(block)) {
    const std::optional<std::uint32_t> dividend = value(site.dividend);
    const std::optional<std::uint32_t> divisor = value(site.divisor);
    wait += (dividend && divisor ? divide_cycles(*dividend, *divisor, site.is_signed)
                                 : kDivideWorstCase) -
            kDivideBest;
  }
  return wait;
}

void Cpu::Impl::add_pc_watch(std::uint32_t address, PcWatch watch) {
  address &= ~1U;
  const std::uint32_t bit = pc_watch_bit(address);
  pc_watch_filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  any_pc_watch_ = true;
  const auto at = std::upper_bound(pc_watches_.begin(), pc_watches_.end(), address,
                                   [](std::uint32_t a, const auto& w) { return a < w.first; });
  pc_watches_.emplace(at, address, std::move(watch));
}

// A watched block ends any loop the fast-forward is following, so no turn through it is skipped.
void Cpu::Impl::notify_pc_watches(std::uint32_t address) {
  auto at = std::lower_bound(pc_watches_.begin(), pc_watches_.end(), address,
                             [](const auto& w, std::uint32_t a) { return w.first < a; });
  if (at == pc_watches_.end() || at->first != address) {
    return;
  }
  fast_forward_.forget();
  for (; at != pc_watches_.end() && at->first == address; ++at) {
    at->second(retired_, timeline_.now());
  }
}

// The loop from here repeats unchanged, `iteration` instructions a turn, until an event or the
// run's end: run its turns that end before then by counting them. The turn ending just before
// is run for real, so every block that would have attended to something still does.
void Cpu::Impl::skip_iterations(const LoopFastForward::Turn& turn) {
  const Cycles until = skip_bound();
  if (timeline_.now() + 1 >= until) {
    return;  // the wait before this block reached the event already
  }
  const std::uint64_t turns = std::min((until - 1 - timeline_.now()) / turn.cycles,
                                       (instruction_limit_ - retired_) / turn.instructions);
  timeline_.advance(turns * turn.cycles);
  retired_ += turns * turn.instructions;
  forwarded_ += turns * turn.instructions;
  fast_forward_.skipped(turns * turn.instructions, turns * turn.cycles);
}

// A counting loop's turns up to the next event are skipped (counting_loop_skip.h); the turn
// after them runs for real, as this block.
void Cpu::Impl::skip_counting_turns(std::uint32_t address, const BlockInfo& block,
                                    std::uint32_t size) {
  const CountingLoopSkip::Skipped skipped =
      counting_loops_.before_turn(address, size, {retired_, timeline_.now(), flash_.misses()},
                                  skip_bound(), instruction_limit_ - retired_);
  if (skipped.no_loop) {
    block.refused_loop_size = static_cast<std::uint16_t>(size);
  }
  if (skipped.instructions != 0) {
    timeline_.advance(skipped.cycles);
    retired_ += skipped.instructions;
    skipped_ += skipped.instructions;
    fast_forward_.forget();
  }
}

// Due events, the run's end, a fault raised by the previous block, pending exceptions. True
// when the block must not run now.
bool Cpu::Impl::attend(std::uint32_t address) {
  timeline_.run_due();
  if (timeline_.now() >= limit_) {
    stop_before(address, StopReason::TimeLimit, "the time limit was reached");
    return true;
  }
  if (stop_requested_.load(std::memory_order_relaxed)) {
    stop_requested_.store(false, std::memory_order_relaxed);
    stop_before(address, StopReason::Requested, "a stop was requested");
    return true;
  }
  if (bus_fault_) {
    take_bus_fault(address);
    return true;
  }
  return exceptions().any_pending_enabled() && take_pending(address);
}

// A floating-point block while CPACR denies the FPU, or a branch to itself that nothing can
// ever leave. True when the block must not run.
bool Cpu::Impl::refuse(const BlockInfo& block, std::uint32_t address) {
  // A SEV sets the event register; a WFE ends its block, so none in this block comes before it.
  event_register_ = event_register_ || block.sends_event;
  if (block.uses_fp && !fp_allowed()) {
    report("floating-point instruction in the block at " + hex(address) +
           " while CPACR denies access to the FPU (UsageFault NOCP): enable CP10 and CP11 first");
    raise(kExceptionUsageFault, fault_status::kNoCp, 0, address);
    return true;
  }
  if (block.uses_fp && !system_control_.fp_preserved() && !block.writes_control) {
    fpca_before_ = core_.reg(UC_ARM_REG_CONTROL) & kControlFpca;  // the engine sets it anyway
    if (block.reads_control_after_fp && !reported_control_read_) {
      reported_control_read_ = true;
      report("the block at " + hex(address) +
             " reads CONTROL after a floating-point instruction while FPCCR.ASPEN is clear: the "
             "read sees FPCA set, where the chip leaves it as it was (not modelled); read CONTROL "
             "in a block of its own");
    }
  }
  if (block.uses_fp && lazy_fp_pending_) {
    lazy_fp_pending_ = false;  // the handler's first FP instruction saves the context
    fp_save_due_ = cycle_timing_;
  }
  if (block.branches_to_self) {
    if (std::optional<std::string> detail = spin_lockup(address)) {
      lock_up(address, std::move(*detail));
      return true;
    }
  }
  return false;
}

void Cpu::Impl::on_interrupt(std::uint32_t intno) {
  fast_forward_.forget();
  const std::uint32_t at = pc();
  const bool handler_mode = current_exception() != 0;
  switch (intno) {
    case kEngineExceptionExit:
    case kEnginePrefetchAbort:
      if (handler_mode && at >= kExcReturnFloor) {
        return_from_exception(at | 1U);
      } else {
        report("instruction fetch from " + hex(at) +
               ", an execute-never address, is a MemManage fault");
        raise(kExceptionMemManage, fault_status::kIaccViol, 0, at);
      }
      return;
    case kEngineSvc:
      raise(kExceptionSvc, 0, 0, at);
      return;
    case kEngineBreakpoint:
      report("breakpoint instruction at " + hex(at) +
             " without a debugger attached is a HardFault");
      raise(kExceptionHardFault, 0, fault_status::kDebugEvt, at);
      return;
    default:
      report("the engine raised its exception " + std::to_string(intno) + " at " + hex(at) +
             ", which this board takes as an undefined instruction");
      raise(kExceptionUsageFault, fault_status::kUndefInstr, 0, at);
      return;
  }
}

// The engine stopped by itself: an instruction it cannot run, a fetch it refused, or WFI.
void Cpu::Impl::after_emulation(uc_err err) {
  fast_forward_.forget();
  const std::uint32_t at = pc();
  const bool after_last_block = last_block_ != nullptr && at == last_block_end_;
  switch (err) {
    case UC_ERR_OK:
      if (after_last_block && last_block_->end == BlockEnd::Wfi) {
        sleeping_ = true;
        sleep_wakes_masked_ = true;
      } else {
        lock_up(at, "the engine stopped at " + hex(at) + " for a reason this board does not know");
      }
      return;
    case UC_ERR_INSN_INVALID:
      if (after_last_block && last_block_->end == BlockEnd::Wfe) {
        // With the event register set, WFE clears it and goes on; else the core sleeps.
        sleeping_ = !event_register_;
        sleep_wakes_masked_ = false;
        event_register_ = false;
        return;
      }
      if (after_last_block && last_block_->end == BlockEnd::Yield) {
        return;  // a hint: done, carry on after it
      }
      if ((core_.reg(UC_ARM_REG_XPSR) & kThumb) == 0) {
        report("execution at " + hex(at) +
               " in ARM state (a branch target without bit 0) is a UsageFault");
        raise(kExceptionUsageFault, fault_status::kInvState, 0, at);
      } else {
        report("undefined instruction at " + hex(at) + " is a UsageFault");
        raise(kExceptionUsageFault, fault_status::kUndefInstr, 0, at);
      }
      return;
    case UC_ERR_READ_PROT:
      if (bus_fault_) {
        take_precise_read_fault();
        return;
      }
      lock_up(at, std::string("the engine stopped at ") + hex(at) + ": " + uc_strerror(err));
      return;
    case UC_ERR_EXCEPTION:
      report("execution at " + hex(at) + " in an invalid state is a UsageFault");
      raise(kExceptionUsageFault, fault_status::kInvState, 0, at);
      return;
    case UC_ERR_FETCH_PROT:
    case UC_ERR_FETCH_UNMAPPED:
      if (execute_never(at)) {
        report("instruction fetch from " + hex(at) +
               ", an execute-never address, is a MemManage fault");
        raise(kExceptionMemManage, fault_status::kIaccViol, 0, at);
      } else {
        report("instruction fetch from " + hex(at) + ", where no memory is, is a bus fault");
        raise(kExceptionBusFault, fault_status::kIbusErr, 0, at);
      }
      return;
    default:
      lock_up(at, std::string("the engine stopped at ") + hex(at) + ": " + uc_strerror(err));
      return;
  }
}

// WFI: time passes to the next event until an exception would pre-empt with PRIMASK clear;
// then the core resumes after the WFI (and takes the exception unless PRIMASK holds it off).
// WFE: the same, but only an exception that can pre-empt as the masks stand wakes the core.
void Cpu::Impl::sleep() {
  while (!outcome_) {
    if (stop_requested_.exchange(false, std::memory_order_relaxed)) {
      stop(StopReason::Requested, pc(), "a stop was requested");
      return;
    }
    PriorityMasks wake = masks();
    wake.primask = wake.primask && !sleep_wakes_masked_;
    const std::optional<int> next = exceptions().next_pending();
    if (next && exceptions().can_preempt(*next, wake)) {
      sleeping_ = false;
      return;
    }
    const std::optional<Cycles> due = timeline_.next_event();
    if (!due) {
      lock_up(pc(), std::string("the core sleeps in ") + (sleep_wakes_masked_ ? "WFI" : "WFE") +
                        " at " + hex(pc()) + " and nothing can wake it");
      return;
    }
    if (*due >= limit_) {
      timeline_.advance_to(limit_);
      stop(StopReason::TimeLimit, pc(), "the time limit was reached");
      return;
    }
    timeline_.advance_to(*due);
    timeline_.run_due();
  }
}

void Cpu::Impl::stop(StopReason reason, std::uint32_t pc, std::string detail) {
  outcome_ = RunOutcome{reason, pc, std::move(detail)};
  uc_emu_stop(core_.engine());
}

// A locked-up core never resumes, so stopping it from any hook is safe.
void Cpu::Impl::lock_up(std::uint32_t pc, std::string detail) {
  stop(StopReason::Lockup, pc, std::move(detail));
  locked_up_ = outcome_;
}

bool Cpu::Impl::take_pending(std::uint32_t return_address) {
  const std::optional<int> next = exceptions().next_pending();
  if (!next || !exceptions().can_preempt(*next, masks())) {
    return false;
  }
  take(*next, return_address);
  return true;
}

// A read of unmapped memory stopped the engine inside its block, before the reading instruction
// completed: that instruction and the rest of the block did not run, so they are taken off the
// counts, and the fault returns to the reading instruction.
void Cpu::Impl::take_precise_read_fault() {
  const std::optional<LocatedAccess> access = locate_in_block(true, bus_fault_->address);
  if (!access) {
    report("the read of " + hex(bus_fault_->address) +
           " matches none of its block's loads: the fault returns to the block's end");
    take_bus_fault(pc());
    return;
  }
  end_block_before(access->start, *access->block, access->offset, access->cycle);
  take_bus_fault(access->start + access->offset);
}

void Cpu::Impl::end_block_before(std::uint32_t start, const BlockInfo& block, std::uint32_t offset,
                                 Cycles at) {
  const unsigned ran = instructions_before(memory_.memory(start, block.size), offset);
  if (open_) {
    retired_ += ran - open_->done;
    open_.reset();
    update_debugging();
  } else {
    retired_ -= block.instructions - ran;
  }
  timeline_.take_back_to(at);
}

bool Cpu::Impl::needs_check(const AccessSite& site) const {
  if (site.statically_aligned) {
    return false;  // word-aligned whatever the registers hold
  }
  const bool always = site.always_aligned > 1;
  return always || (system_control_.traps().unaligned && site.trap_aligned > 1);
}

bool Cpu::Impl::misaligned(const AccessSite& site, std::uint32_t address) const {
  const unsigned alignment = std::max<unsigned>(
      site.always_aligned, system_control_.traps().unaligned ? site.trap_aligned : 1U);
  return address % alignment != 0;
}

// Before the block runs: the first of its instructions that the registers now show faulting.
void Cpu::Impl::find_known_fault(std::uint32_t start, const BlockInfo& block) {
  known_fault_at_.reset();
  conditional_faults_.clear();
  std::array<std::uint32_t, 16> regs{};
  std::uint16_t read = 0;
  const RegisterReader at_start = [&](unsigned r) {
    if ((read >> r & 1U) == 0) {
      regs[r] = register_value(r);
      read = static_cast<std::uint16_t>(read | 1U << r);
    }
    return regs[r];
  };
  for (const AccessSite& site : sites_of(start, block).sites) {
    if (site.known_at_start && needs_check(site) &&
        misaligned(site, site.start_address.evaluate(at_start))) {
      if (site.conditional) {
        conditional_faults_.push_back(site.offset);  // whether it runs shows only at it
        continue;
      }
      known_fault_at_ = site.offset;
      break;
    }
  }
  if (system_control_.traps().divide_by_zero && block.divide_count > 0) {
    for (const DivideAt& divide :
         divides_in(memory_.memory(start, block.size), start, flash_literal_)) {
      if (known_fault_at_ && divide.offset > *known_fault_at_) {
        break;
      }
      if (divide.divisor_at_start.exact && divide.divisor_at_start.evaluate(at_start) == 0) {
        if (divide.conditional) {
          conditional_faults_.push_back(divide.offset);  // whether it runs shows only at it
          continue;
        }
        known_fault_at_ = divide.offset;
        break;
      }
    }
  }
}

// The first instruction of the block, from offset `from` on, that must be checked with the
// registers at it: one whose address (or divisor) the block computes in a way not followed, or
// the first that find_known_fault found faulting.
std::optional<std::uint32_t> Cpu::Impl::next_check(std::uint32_t start, const BlockInfo& block,
                                                   std::uint32_t from) {
  std::optional<std::uint32_t> found;
  if (known_fault_at_ && *known_fault_at_ >= from) {
    found = known_fault_at_;
  }
  const auto earlier = [&found](std::uint32_t offset) { return !found || offset < *found; };
  for (const AccessSite& site : sites_of(start, block).sites) {
    const bool at_it =
        !site.known_at_start || std::find(conditional_faults_.begin(), conditional_faults_.end(),
                                          site.offset) != conditional_faults_.end();
    if (site.offset >= from && earlier(site.offset) && needs_check(site) && at_it) {
      found = site.offset;
      break;
    }
  }
  if (system_control_.traps().divide_by_zero && block.divide_count > 0) {
    for (const DivideAt& divide :
         divides_in(memory_.memory(start, block.size), start, flash_literal_)) {
      const bool at_it = !divide.divisor_at_start.exact ||
                         std::find(conditional_faults_.begin(), conditional_faults_.end(),
                                   divide.offset) != conditional_faults_.end();
      if (divide.offset >= from && earlier(divide.offset) && at_it) {
        found = divide.offset;
        break;
      }
    }
  }
  return found;
}

std::uint32_t Cpu::Impl::instruction_fault(std::uint32_t address) {
  std::span<const std::uint8_t> code = memory_.memory(address, 4);
  if (code.empty()) {
    code = memory_.memory(address, 2);
  }
  const std::vector<AccessSite> sites = access_sites(code, address);
  if (!sites.empty() && sites.front().offset == 0 && needs_check(sites.front()) &&
      passes_it_condition() &&
      misaligned(sites.front(),
                 site_address(sites.front(), [this](unsigned r) { return register_value(r); }))) {
    return fault_status::kUnaligned;
  }
  if (system_control_.traps().divide_by_zero) {
    const std::vector<DivideAt> divides = divides_in(code);
    if (!divides.empty() && divides.front().offset == 0 && passes_it_condition() &&
        register_value(divides.front().divisor) == 0) {
      return fault_status::kDivByZero;
    }
  }
  return 0;
}

bool Cpu::Impl::passes_it_condition() const {
  const std::uint32_t xpsr = core_.reg(UC_ARM_REG_XPSR);
  const std::uint32_t it = ((xpsr >> 8) & 0xFCU) | ((xpsr >> 25) & 3U);
  if ((it & 0xFU) == 0) {
    return true;  // not in an IT block
  }
  const std::uint32_t cond = it >> 4;
  const bool n = (xpsr >> 31 & 1U) != 0;
  const bool z = (xpsr >> 30 & 1U) != 0;
  const bool c = (xpsr >> 29 & 1U) != 0;
  const bool v = (xpsr >> 28 & 1U) != 0;
  bool holds = true;
  switch (cond >> 1) {
    case 0:
      holds = z;
      break;
    case 1:
      holds = c;
      break;
    case 2:
      holds = n;
      break;
    case 3:
      holds = v;
      break;
    case 4:
      holds = c && !z;
      break;
    case 5:
      holds = n == v;
      break;
    case 6:
      holds = !z && n == v;
      break;
    default:
      break;  // AL
  }
  return (cond & 1U) != 0 && cond != 0xFU ? !holds : holds;
}

void Cpu::Impl::raise_instruction_fault(std::uint32_t address, std::uint32_t cfsr) {
  report(cfsr == fault_status::kUnaligned
             ? "unaligned access by the instruction at " + hex(address) +
                   ", which the architecture requires aligned, is a UsageFault (UNALIGNED)"
             : "division by zero at " + hex(address) +
                   " while CCR.DIV_0_TRP is set is a UsageFault (DIVBYZERO)");
  raise(kExceptionUsageFault, cfsr, 0, address);
}

// Before a block runs. True when it does not run now: its first instruction faulted, or the
// engine steps up to an instruction to check.
bool Cpu::Impl::check_block_before(const BlockInfo& block, std::uint32_t address) {
  const SystemControl::Traps traps = system_control_.traps();
  const BlockSites& entry = sites_of(address, block);
  if (!traps.unaligned && !traps.divide_by_zero && entry.all_known_at_start) {
    const auto reg = [this](unsigned r) { return register_value(r); };
    const bool aligned =
        std::all_of(entry.always_aligned.begin(), entry.always_aligned.end(), [&](std::uint16_t i) {
          const AccessSite& site = entry.sites[i];
          return site.start_address.value_with(reg) % site.always_aligned == 0;
        });
    if (aligned) {
      return false;  // the common case: every access aligned, as the block starts
    }
  }
  find_known_fault(address, block);
  std::optional<std::uint32_t> at = next_check(address, block, 0);
  if (at && *at == 0) {
    if (const std::uint32_t cfsr = instruction_fault(address)) {
      raise_instruction_fault(address, cfsr);
      return true;
    }
    at = next_check(address, block, 1);
  }
  if (!at) {
    return false;
  }
  checked_ = CheckedRun{&block, address, address + *at};
  memory_.forget_translations(address, block.size);  // translated again, to end at the check
  restart_engine_ = true;
  resume_at(address);
  uc_emu_stop(core_.engine());
  return true;
}

bool Cpu::Impl::continue_checked_block(std::uint32_t address, std::uint32_t size) {
  if (!checked_ || address + size != checked_->until) {
    return false;
  }
  if (!open_) {  // the first part: the block is counted now, as a whole
    fast_forward_.forget();
    arrive(address, *checked_->block);
    begin_block(address, *checked_->block, true);
  }
  return true;
}

// The engine stopped at the instruction to check: it is checked with the registers at it, then
// the block runs on, to the next one or to its end.
void Cpu::Impl::after_checked_part() {
  const std::uint32_t at = pc();
  count_open_block();
  const std::uint32_t start = checked_->start;
  if (const std::uint32_t cfsr = instruction_fault(at)) {
    end_block_before(start, *checked_->block, at - start,
                     block_began_ + cycles_before(start, *checked_->block, at - start));
    checked_.reset();
    raise_instruction_fault(at, cfsr);
    return;
  }
  const std::optional<std::uint32_t> next = next_check(start, *checked_->block, at - start + 1);
  if (next) {
    checked_->until = start + *next;
    memory_.forget_translations(at, start + checked_->block->size - at);  // to end at the next
  } else {
    checked_.reset();
  }
}

// While the engine steps: the instruction at PC is checked before it runs. True when it faulted.
bool Cpu::Impl::check_before_step() {
  const std::uint32_t at = pc();
  const std::uint32_t cfsr = instruction_fault(at);
  if (cfsr == 0) {
    return false;
  }
  if (open_ && at >= open_->start && at < open_->start + open_->block->size) {
    end_block_before(open_->start, *open_->block, at - open_->start,
                     block_began_ + cycles_before(open_->start, *open_->block, at - open_->start));
  }
  raise_instruction_fault(at, cfsr);
  return true;
}

Cycles Cpu::Impl::access_cycle(bool load, std::uint32_t address) {
  const std::optional<LocatedAccess> access = locate_in_block(load, address);
  return access ? std::min(access->cycle, timeline_.now()) : timeline_.now();
}

// The running block's instruction that made an access, found from its address and the
// registers; the accesses of one run of a block are found in order.
std::optional<Cpu::Impl::LocatedAccess> Cpu::Impl::locate_in_block(bool load,
                                                                   std::uint32_t address) {
  const BlockInfo* block = open_ ? open_->block : last_block_;
  if (block == nullptr) {
    return std::nullopt;
  }
  const std::uint32_t start = open_ ? open_->start : last_block_end_ - block->size;
  const BlockSites& found = sites_of(start, *block);
  const std::size_t only = load ? found.only_load : found.only_store;
  const std::optional<std::size_t> site =
      only != BlockSites::kNone && only >= site_cursor_
          ? only
          : locate_access(found.sites, site_cursor_, load, address,
                          [this](unsigned r) { return core_.reg(kCoreRegisterIds[r]); });
  if (!site) {
    return std::nullopt;
  }
  const AccessSite& at = found.sites[*site];
  site_cursor_ = *site + (at.length <= 4 ? 1U : 0U);  // a multiple transfer goes on
  return LocatedAccess{start, block, at.offset,
                       block_began_ + found.before[*site] + waits_in_block_};
}

const Cpu::Impl::BlockSites& Cpu::Impl::sites_of(std::uint32_t start, const BlockInfo& block) {
  if (last_sites_ != nullptr && last_sites_start_ == start && last_sites_->size == block.size &&
      last_sites_->timed == cycle_timing_) {
    return *last_sites_;  // a polling loop's block, again
  }
  BlockSites& entry = block_sites_[start];
  last_sites_ = &entry;
  last_sites_start_ = start;
  if (entry.size != block.size || entry.timed != cycle_timing_ || entry.sites.empty()) {
    entry = BlockSites{};
    entry.size = block.size;
    entry.timed = cycle_timing_;
    entry.sites = access_sites(memory_.memory(start, block.size), start, flash_literal_);
    std::size_t loads = 0;
    for (std::size_t i = 0; i < entry.sites.size(); ++i) {
      const AccessSite& site = entry.sites[i];
      if (site.always_aligned > 1 && !site.statically_aligned) {
        entry.always_aligned.push_back(static_cast<std::uint16_t>(i));
        entry.all_known_at_start = entry.all_known_at_start && site.known_at_start;
      }
      entry.before.push_back(cycles_before(start, block, entry.sites[i].offset));
      (entry.sites[i].load ? entry.only_load : entry.only_store) = i;
      loads += entry.sites[i].load ? 1U : 0U;
    }
    if (loads > 1) {
      entry.only_load = BlockSites::kNone;
    }
    if (entry.sites.size() - loads > 1) {
      entry.only_store = BlockSites::kNone;
    }
  }
  return entry;
}

Cycles Cpu::Impl::cycles_before(std::uint32_t start, const BlockInfo& block,
                                std::uint32_t offset) const {
  const std::span<const std::uint8_t> code = memory_.memory(start, block.size);
  if (!cycle_timing_) {
    return instructions_before(code, offset);
  }
  return decode_thumb_block(code.first(offset), start).cycles;
}

void Cpu::Impl::take_bus_fault(std::uint32_t return_address) {
  const BusFault fault = *bus_fault_;
  bus_fault_.reset();
  const bool precise = !fault.write || (fault.address >= kPpbBase && fault.address < kPpbEnd);
  if (precise) {
    system_control_.record_bus_fault_address(fault.address);
  }
  raise(kExceptionBusFault, precise ? fault_status::kPreciseErr : fault_status::kImpreciseErr, 0,
        return_address);
}

void Cpu::Impl::raise(int number, std::uint32_t cfsr, std::uint32_t hfsr,
                      std::uint32_t return_address) {
  system_control_.record_fault(cfsr, hfsr);
  const std::optional<int> target = exceptions().route_fault(number, masks());
  if (!target) {
    const std::uint32_t running = current_exception();
    lock_up(return_address, "the core locks up: a " + exception_name(number) + " at " +
                                hex(return_address) + " cannot be taken " +
                                (running != 0 ? "in " + exception_name(static_cast<int>(running))
                                              : std::string("with FAULTMASK set")));
    return;
  }
  if (*target != number) {
    system_control_.record_fault(0, fault_status::kForced);
  }
  take(*target, return_address);
}

void Cpu::Impl::take(int number, std::uint32_t return_address) {
  fast_forward_.forget();
  if (fpca_before_) {
    restore_fpca();
  }
  switch (frames_.enter(number, return_address)) {
    case ExceptionFrames::EntryFailure::None:
      sample_stack_pointer();
      notify(ExceptionEvent::Kind::Entry, number, return_address);
      time_entry(number);
      return;
    case ExceptionFrames::EntryFailure::Stacking:
      report("stacking for " + exception_name(number) + " at SP " + hex(core_.reg(UC_ARM_REG_SP)) +
             " leaves SRAM, a bus fault");
      if (number == kExceptionHardFault) {
        lock_up(return_address, "the core locks up: HardFault cannot stack its frame");
      } else {
        raise(kExceptionBusFault, 0, 0, return_address);
      }
      return;
    case ExceptionFrames::EntryFailure::VectorFetch:
      report("the vector of " + exception_name(number) + " lies outside flash and SRAM (VTOR " +
             hex(system_control_.vtor()) + ")");
      if (number == kExceptionHardFault) {
        lock_up(return_address, "the core locks up: the HardFault vector cannot be fetched");
      } else {
        raise(kExceptionHardFault, 0, 0, return_address);
      }
      return;
  }
}

void Cpu::Impl::return_from_exception(std::uint32_t exc_return) {
  const auto result = frames_.leave(exc_return);
  if (const auto* returned = std::get_if<ExceptionFrames::Returned>(&result)) {
    time_return(exc_return);
    notify(ExceptionEvent::Kind::Return, returned->number, returned->resume_pc & ~1U);
    if (current_exception() == 0 && system_control_.sleep_on_exit()) {
      // SLEEPONEXIT: back in thread mode the core sleeps as in WFI before running anything.
      sleep_on_exit_ = true;
      uc_emu_stop(core_.engine());
    }
    return;
  }
  const std::uint32_t cfsr = std::get<ExceptionFrames::ReturnFailure>(result).cfsr;
  if (cfsr == fault_status::kInvPc) {
    report("exception return with " + hex(exc_return) +
           " does not match the active exception and its frame (UsageFault INVPC)");
    raise(kExceptionUsageFault, 0, 0, exc_return);
  } else {
    report("exception return with " + hex(exc_return) +
           " finds no readable frame at the stack pointer (BusFault UNSTKERR)");
    raise(kExceptionBusFault, 0, 0, exc_return);
  }
}

// A branch to itself is a lockup when no exception can pre-empt it, now or later: none pending
// that can, SysTick not about to request one that could, no enabled device interrupt that could.
std::optional<std::string> Cpu::Impl::spin_lockup(std::uint32_t address) const {
  if ((core_.reg(UC_ARM_REG_XPSR) & kItBits) != 0) {
    return std::nullopt;  // conditional
  }
  const PriorityMasks now = masks();
  const ExceptionState& state = exceptions();
  if (system_control_.systick().will_interrupt() && state.can_preempt(kExceptionSysTick, now)) {
    return std::nullopt;
  }
  for (int number = 16; number < ExceptionState::kCount; ++number) {
    if (state.enabled(number) && state.can_preempt(number, now)) {
      return std::nullopt;
    }
  }
  const std::optional<int> next = state.next_pending();
  if (next && state.can_preempt(*next, now)) {
    return std::nullopt;
  }
  const std::uint32_t running = current_exception();
  std::string where;
  if (running != 0) {
    where = "in " + exception_name(static_cast<int>(running));
  } else if (now.primask) {
    where = "in thread mode with PRIMASK set";
  } else {
    where = "in thread mode";
  }
  return "the core spins at " + hex(address) + " " + where + ", where no exception can pre-empt it";
}

// Entry has stacked the frame of `number`'s handler, which starts after the entry cycles.
void Cpu::Impl::time_entry(int number) {
  previous_ = nullptr;
  flash_.break_sequence();
  const bool extended = (core_.reg(UC_ARM_REG_LR) & kExcReturnBasicFrame) == 0;
  lazy_fp_pending_ = extended && system_control_.lazy_stacking();
  if (!cycle_timing_) {
    return;
  }
  Cycles cycles = tail_chain_ ? kTailChainCycles : kEntryCycles;
  tail_chain_ = false;
  const std::uint32_t vector = system_control_.vtor() + 4U * static_cast<std::uint32_t>(number);
  if (const std::optional<std::uint32_t> line = FlashAccelerator::line_of(vector)) {
    cycles += flash_.read_data(*line);
  }
  if (extended && !lazy_fp_pending_) {
    cycles += kFpContextCycles;
  }
  timeline_.advance(cycles);
}

// The return has unstacked its frame; with an exception to take at once it tail-chains.
void Cpu::Impl::time_return(std::uint32_t exc_return) {
  previous_ = nullptr;
  flash_.break_sequence();
  const bool fp_context = (exc_return & kExcReturnBasicFrame) == 0 && !lazy_fp_pending_;
  lazy_fp_pending_ = false;
  if (!cycle_timing_) {
    return;
  }
  const std::optional<int> next = exceptions().next_pending();
  tail_chain_ = next && exceptions().can_preempt(*next, masks());
  if (!tail_chain_) {
    timeline_.advance(kReturnCycles + (fp_context ? kFpContextCycles : 0));
  }
}

PriorityMasks Cpu::Impl::masks() const {
  return {(core_.reg(UC_ARM_REG_PRIMASK) & 1U) != 0, (core_.reg(UC_ARM_REG_FAULTMASK) & 1U) != 0,
          static_cast<std::uint8_t>(core_.reg(UC_ARM_REG_BASEPRI))};
}

bool Cpu::Impl::fp_allowed() const {
  switch (system_control_.fp_access()) {
    case SystemControl::FpAccess::Full:
      return true;
    case SystemControl::FpAccess::PrivilegedOnly:
      return current_exception() != 0 || (core_.reg(UC_ARM_REG_CONTROL) & kControlNpriv) == 0;
    case SystemControl::FpAccess::Denied:
      return false;
  }
  return false;
}

std::uint32_t Cpu::Impl::resume_pc() const {
  return pc() | ((core_.reg(UC_ARM_REG_XPSR) & kThumb) != 0 ? 1U : 0U);
}

void Cpu::Impl::sample_stack_pointer(std::int32_t dip) {
  lowest_sp_ = std::min(lowest_sp_, core_.reg(UC_ARM_REG_SP) + static_cast<std::uint32_t>(dip));
}

void Cpu::Impl::notify(ExceptionEvent::Kind kind, int number, std::uint32_t pc) const {
  const ExceptionEvent event{kind, number, pc, timeline_.time_ps()};
  for (const auto& listener : listeners_) {
    listener(event);
  }
}

Cpu::Cpu(Timeline& timeline, Diagnostics& diagnostics)
    : impl_(std::make_unique<Impl>(timeline, diagnostics)) {}
Cpu::~Cpu() = default;

void Cpu::load_flash(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  impl_->load_flash(offset, bytes);
}
void Cpu::attach(Peripheral& peripheral, const BusSlot& slot) {
  impl_->attach(peripheral, slot);
}
void Cpu::set_clock_tree(const ClockTree& clocks) {
  impl_->set_clock_tree(clocks);
}
void Cpu::reset() {
  impl_->reset();
}
RunOutcome Cpu::run_until(Cycles limit) {
  return impl_->run_until(limit);
}
void Cpu::request_stop() {
  impl_->request_stop();
}
bool Cpu::debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  return impl_->debug_write(address, bytes);
}
void Cpu::system_reset() {
  impl_->system_reset();
}
void Cpu::set_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind, bool on) {
  impl_->set_watchpoint(address, length, kind, on);
}
std::optional<WatchHit> Cpu::last_watch_hit() const {
  return impl_->last_watch_hit();
}
void Cpu::set_breakpoint(std::uint32_t address, bool on) {
  impl_->set_breakpoint(address, on);
}
void Cpu::note_stops(std::optional<std::uint64_t> before) {
  impl_->note_stops(before);
}

std::optional<NotedStop> Cpu::last_noted_stop() const {
  return impl_->last_noted_stop();
}

RunOutcome Cpu::run_to_instruction(std::uint64_t count, Cycles limit) {
  return impl_->run_to_instruction(count, limit);
}

RunOutcome Cpu::step(std::uint64_t instructions, Cycles limit) {
  return impl_->step(instructions, limit);
}
std::uint32_t Cpu::read_register(int engine_register) const {
  return impl_->read_register(engine_register);
}
void Cpu::write_register(int engine_register, std::uint32_t value) {
  impl_->write_register(engine_register, value);
}
void Cpu::set_irq_line(int irq, bool high) {
  impl_->set_irq_line(irq, high);
}
void Cpu::add_exception_listener(std::function<void(const ExceptionEvent&)> listener) {
  impl_->add_exception_listener(std::move(listener));
}
void Cpu::add_pc_watch(std::uint32_t address, PcWatch watch) {
  impl_->add_pc_watch(address, std::move(watch));
}
void Cpu::add_system_reset_listener(std::function<void()> listener) {
  impl_->add_system_reset_listener(std::move(listener));
}
void Cpu::set_fast_forward(bool on) {
  impl_->set_fast_forward(on);
}

void Cpu::set_skip_counting_loops(bool on) {
  impl_->set_skip_counting_loops(on);
}

std::uint64_t Cpu::instructions_skipped() const {
  return impl_->instructions_skipped();
}

std::uint64_t Cpu::blocks_run() const {
  return impl_->blocks_run();
}
void Cpu::set_timing(Timing timing) {
  impl_->set_timing(timing);
}
FlashAccelerator& Cpu::flash_accelerator() {
  return impl_->flash_accelerator();
}
std::uint64_t Cpu::instructions_fast_forwarded() const {
  return impl_->instructions_fast_forwarded();
}
std::uint64_t Cpu::instructions_retired() const {
  return impl_->instructions_retired();
}
std::uint32_t Cpu::lowest_stack_pointer() const {
  return impl_->lowest_stack_pointer();
}
std::uint32_t Cpu::read_u32(std::uint32_t address) const {
  return impl_->read_u32(address);
}
std::uint32_t Cpu::pc() const {
  return impl_->pc();
}

}  // namespace quarvel::sim
