// Inside Cpu: the core's parts and the run loop that drives the engine through them. The block
// hook (cpu.cpp) runs before every block: due events, pending exceptions, the debugger's stops,
// the instruction checks, the accelerations, then the block's cycles. The engine's exits are
// handled in cpu_engine_exits.cpp, the debugger's stops inside blocks in cpu_debug_run.cpp, the
// runs up to an instruction to check in cpu_checked_run.cpp.
#ifndef QUARVEL_SIM_CORE_CPU_IMPL_H
#define QUARVEL_SIM_CORE_CPU_IMPL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/block_accounting.h"
#include "core/block_decoder.h"
#include "core/block_sites.h"
#include "core/counting_loop_skip.h"
#include "core/cpu.h"
#include "core/debug_stops.h"
#include "core/exception_frames.h"
#include "core/exception_routing.h"
#include "core/instruction_checks.h"
#include "core/loop_fast_forward.h"
#include "core/memory_map.h"
#include "core/pc_watches.h"
#include "core/run_control.h"
#include "core/system_control.h"
#include "core/unicorn.h"

namespace quarvel::sim {

class Cpu::Impl {
 public:
  Impl(Timeline& timeline, Diagnostics& diagnostics);
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void load_flash(std::uint32_t offset, std::span<const std::uint8_t> bytes);
  void reset();
  void system_reset();
  RunOutcome run_until(Cycles limit);
  RunOutcome step(std::uint64_t instructions, Cycles limit);
  bool debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes);
  void write_register(CoreRegister reg, std::uint32_t value);
  std::uint32_t read_u32(std::uint32_t address);
  std::uint32_t pc() const { return core_.reg(UC_ARM_REG_PC); }
  static uc_arm_reg engine_register(CoreRegister reg);

  Timeline& timeline_;
  Diagnostics& diagnostics_;
  UnicornCore core_;
  RunControl run_{core_};
  SystemControl system_control_;
  MemoryMap memory_;
  ExceptionFrames frames_;
  BlockSitesCache sites_{memory_};
  DebugStops stops_{core_};
  BlockAccounting accounting_{timeline_, sites_, memory_, core_, stops_};
  InstructionChecks checks_{core_, system_control_, memory_, sites_, diagnostics_};
  LoopFastForward fast_forward_{core_, memory_};
  CountingLoopSkip counting_loops_{core_, memory_};
  PcWatches pc_watches_;
  ExceptionRouting routing_{{core_, timeline_, diagnostics_, system_control_, frames_,
                             accounting_.flash(), accounting_, checks_, fast_forward_, run_}};
  std::vector<std::function<void()>> system_reset_listeners_;
  bool counting_ = false;  // the engine's translations count instructions (for steps)

 private:
  static void block_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
  static void interrupt_hook(uc_engine*, std::uint32_t intno, void* user);

  // Before every block. Without a debugger (the hot path) it is inlined into block_hook, with
  // the rare cases out of line; `kDebugging`: breakpoints, watchpoints, steps or a block left
  // part-way.
  template <bool kDebugging>
  [[gnu::always_inline]] void on_block(std::uint32_t address, std::uint32_t size);
  [[gnu::noinline]] void on_block_debugging(std::uint32_t address, std::uint32_t size);
  // What on_block does first while a debugger, a checked run, an instruction limit or a
  // restored FPCA asks for it. True when the block must not run now.
  [[gnu::noinline]] bool before_block_unusual(std::uint32_t address, std::uint32_t size);
  // The cycles before the block's first instruction and the PC watches on it.
  [[gnu::always_inline]] void arrive(std::uint32_t address, const BlockInfo& block);
  // Due events, the run's end, a fault raised by the previous block, pending exceptions. True
  // when the block must not run now.
  [[gnu::noinline]] bool attend(std::uint32_t address);
  // A floating-point block while CPACR denies the FPU, or a branch to itself that nothing can
  // ever leave. True when the block must not run.
  [[gnu::noinline]] bool refuse(const BlockInfo& block, std::uint32_t address);
  [[gnu::noinline]] void notify_pc_watches(std::uint32_t address);
  void reset_processor();
  void forget_code();
  // Why uc_emu_start returned, and what the loop does about it.
  EngineExit engine_exit(uc_err err, bool stepping) const;
  void after_engine(EngineExit exit, uc_err err);

  // The accelerations (cpu.cpp).
  void skip_iterations(const LoopFastForward::Turn& turn, const BlockInfo& block);
  std::uint64_t instructions_to_skip(const BlockInfo& block) const;
  void skip_counting_turns(std::uint32_t address, const BlockInfo& block, std::uint32_t size);
  // The bytes of a loop whose last turn ended just now by branching back to `block` at
  // `address`, when they may be a counting loop: the block, when it ran right before itself;
  // else the code from it to the end of the block that branched back, when that is at most
  // kLongestLoop bytes on and no block start in it is watched. 0: none, or found to be none.
  static constexpr std::uint32_t kLongestLoop = 256;
  std::uint32_t loop_size(std::uint32_t address, const BlockInfo& block) const;
  // Whether the turns of a loop over [address, address + size) may be skipped while debugging:
  // not during a step or a block left part-way, not with a watchpoint set (an access in a
  // skipped turn would go unseen), not with a breakpoint in the loop.
  bool may_skip_turns(std::uint32_t address, std::uint32_t size) const;
  // The cycle before which skipped turns must end: the next event's, or the run's limit.
  Cycles skip_bound() const { return std::min(timeline_.next_due(), run_.limit()); }

  // The debugger's stops inside blocks (cpu_debug_run.cpp).
  // Before the block at `address`, ahead of anything it attends to, as a step would stop.
  [[gnu::noinline]] bool stop_at_instruction_limit(std::uint32_t address, std::uint32_t size);
  // A breakpoint in `block` (at `start`) from `address` on, where the engine resumes.
  [[gnu::noinline]] bool stop_at_breakpoint(const BlockInfo& block, std::uint32_t start,
                                            std::uint32_t address);
  // The rest of the open block at `address`; true: on_block has nothing more to do for it.
  [[gnu::noinline]] bool resume_open_block(std::uint32_t address);
  // The breakpoints in the block at `start` that the run reaches before the bound, noted.
  void note_breakpoints(const BlockInfo& block, std::uint32_t start);
  // A watched access in the block that ran, as a stop or noted. True when the run stops.
  bool stop_at_watch_hit(std::uint32_t address);
  // Where a step ended: the breakpoint it ran to, the steps asked for, or on.
  bool step_done();

  // Checked runs (cpu_checked_run.cpp): alignment and division by zero checked before a block
  // runs, and at the instruction where the block's start does not tell.
  bool check_block_before(const BlockInfo& block, std::uint32_t address);
  // The part of the checked block the engine begins at `address`: runs on, counted already.
  bool continue_checked_block(std::uint32_t address, std::uint32_t size);
  void after_checked_part();
  // While the engine steps: the instruction at PC is checked before it runs. True when it
  // faulted.
  bool check_before_step();
  void raise_instruction_fault(std::uint32_t address, std::uint32_t cfsr);

  // The engine's exits (cpu_engine_exits.cpp).
  void on_interrupt(std::uint32_t intno);
  // The engine stopped by itself: an instruction it cannot run, a fetch it refused, or WFI.
  void after_emulation(uc_err err);
  // A read of unmapped memory stopped the engine inside its block.
  void take_precise_read_fault();
  void sleep();

  std::uint32_t resume_pc() const;
  void report(std::string message) { diagnostics_.report("core", std::move(message)); }
};

inline void Cpu::Impl::arrive(std::uint32_t address, const BlockInfo& block) {
  if (accounting_.cycle_timing()) {
    routing_.block_ran();
    timeline_.advance(accounting_.arrival_wait(address, block));
  }
  if (pc_watches_.may_be_watched(address)) {
    notify_pc_watches(address);
  }
}

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_CPU_IMPL_H
