// The processor of the virtual board: a Cortex-M4F on the Unicorn engine, with what Unicorn
// lacks done here — the memory map with bus faults, exception entry and return, SysTick, SCB
// and NVIC in the System Control Space, CPACR enforcement, and the cycle count that drives the
// board's one timeline.
//
// Time: the Cortex-M4's cycles (instruction_timing.h for the instructions, flash_accelerator.h
// for the flash wait states, the exception costs in cpu.cpp, APB accesses in memory_map.h), or
// with Timing::Instructions one cycle per instruction retired and nothing else. A block of code
// is decoded once; its cycles are added when the block is entered, after the timeline events
// already due have run and pending exceptions have been taken, with what only the run knows (a
// taken branch's refill, wait states) just before it, and a divide's operand-dependent cycles
// and bus waits as they happen. Exceptions are therefore taken, and the core stopped, only at
// block boundaries, where the PC and the IT state are exact. A device access inside a block
// runs with the clock at the cycle its own instruction begins (found from the block's loads and
// stores, access_sites.h): SysTick's VAL and DWT_CYCCNT read what they would there, a write
// takes effect at its cycle. A timeline event due inside a block runs at the block's end. WFI,
// and WFE without a pending event (SEV sets the event register), let time pass to the next
// event without retiring anything.
//
// Faults: a read of an address where nothing is stops the engine at the reading instruction:
// the BusFault is precise (BFAR set, the stacked PC the load's own, nothing after it run). Any
// other faulting data access (a flash write, a reserved System Control Space offset,
// unprivileged code there, a store where nothing is) completes as a dropped write or a read of
// 0, and the BusFault is taken at the next block boundary, precise for a read, imprecise for a
// write as the Cortex-M4's write buffer makes it. Alignment (LDM, STM, LDRD, STRD, the
// exclusives and the FP transfers always; halfword and word accesses with CCR.UNALIGN_TRP) and
// division by zero (CCR.DIV_0_TRP) are checked before a block runs, with the registers at its
// start where the block's own arithmetic gives the address (start_values.h); the engine runs up
// to any other such instruction, which is checked there. The UsageFault is precise. A
// floating-point instruction while CPACR denies the FPU is a UsageFault (NOCP) taken at the
// start of its block, before any of the block runs. Faults not enabled in SHCSR escalate to
// HardFault; a fault that even HardFault cannot take locks the core up.
//
// FPCCR.ASPEN = 0: FP instructions leave CONTROL.FPCA as it was (the engine sets it; the core
// puts it back after the block, unless the block writes CONTROL), so exceptions stack an
// extended frame only where software set FPCA. A read of CONTROL in the same block after an FP
// instruction still sees the engine's FPCA.
//
// Not modelled, and reported the first time firmware sets them: CCR's other controls, FPDSCR
// (the engine keeps its own defaults), SCR.SLEEPDEEP and SEVONPEND.
//
// SCR.SLEEPONEXIT sleeps as WFI on a return to thread mode (the next exception is then stacked
// anew where the chip tail-chains: the same frame and handlers). Lazy FP stacking is timed but
// not performed: the extended frame is filled at entry, which is what LSPEN = 0 asks for and
// what a handler sees either way. A system reset request
// (AIRCR.SYSRESETREQ) resets the processor when the block that wrote it ends, and the run goes
// on from the vector table. Unprivileged thread code (CONTROL.nPRIV) that touches the System
// Control Space takes a BusFault, as the architecture says.
//
// Not modelled and not reported: bit-banding, and the alignment of an access inside an IT block
// (the engine runs an IT block as one step). The MPU is not there: its addresses are bus faults.
// DWT's cycle counter is modelled; the other debug units are reported (debug_units.h).
#ifndef QUARVEL_SIM_CORE_CPU_H
#define QUARVEL_SIM_CORE_CPU_H

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/clock_tree.h"
#include "core/diagnostics.h"
#include "core/flash_accelerator.h"
#include "core/peripheral.h"
#include "core/timeline.h"

namespace quarvel::sim {

constexpr std::uint32_t kFlashBase = 0x08000000U;
constexpr std::uint32_t kFlashSize = 512U * 1024U;
constexpr std::uint32_t kSramBase = 0x20000000U;
constexpr std::uint32_t kSramSize = 96U * 1024U;

// Exception numbers as the architecture numbers them (IRQ n is 16 + n).
constexpr int kExceptionReset = 1;
constexpr int kExceptionNmi = 2;
constexpr int kExceptionHardFault = 3;
constexpr int kExceptionMemManage = 4;
constexpr int kExceptionBusFault = 5;
constexpr int kExceptionUsageFault = 6;
constexpr int kExceptionSvc = 11;
constexpr int kExceptionDebugMonitor = 12;
constexpr int kExceptionPendSv = 14;
constexpr int kExceptionSysTick = 15;

enum class Timing : std::uint8_t {
  CoreCycles,    // the Cortex-M4's instruction timings, flash wait states, exceptions, buses
  Instructions,  // one cycle per instruction retired
};

struct ExceptionEvent {
  enum class Kind { Entry, Return };
  Kind kind;
  int number;        // exception number
  std::uint32_t pc;  // entry: the stacked return address; return: where execution resumes
  Picoseconds at;
};

enum class StopReason {
  TimeLimit,   // the cycle limit given to run_until was reached
  Lockup,      // the core spins where no event can change it (fault loop, masked self-loop)
  Requested,   // request_stop() was called (e.g. Ctrl-C)
  Breakpoint,  // execution reached a breakpoint; the instruction there has not run
  Stepped,     // step() ran the instructions it was asked for
  Watchpoint,  // an access touched a watched range; the block that made it has run
};

enum class WatchKind : std::uint8_t { Write, Read, Access };
struct WatchHit {
  std::uint32_t address;  // the watched address the access touched
  WatchKind kind;         // of the watchpoint
};

// Where a breakpoint or watchpoint would have stopped the run (Cpu::note_stops): before the
// instruction numbered `at` retired.
struct NotedStop {
  std::uint64_t at;
  StopReason reason;              // Breakpoint or Watchpoint
  std::optional<WatchHit> watch;  // for a watchpoint
};

// Called when execution reaches a watched address: the instructions retired and the cycle count
// just before the block there runs.
using PcWatch = std::function<void(std::uint64_t retired, Cycles cycle)>;

struct RunOutcome {
  StopReason reason;
  std::uint32_t pc;    // where the core was
  std::string detail;  // one line, e.g. "the core spins at 0x08000A1E in HardFault, ..."
};

class Cpu {
 public:
  // Throws std::runtime_error when the Unicorn engine cannot be set up.
  Cpu(Timeline& timeline, Diagnostics& diagnostics);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // Flash contents at 0x08000000 (also visible through the boot alias at 0). At most 512 KiB;
  // throws std::out_of_range otherwise.
  void load_flash(std::uint32_t offset, std::span<const std::uint8_t> bytes);
  // Peripherals answer on the bus; accesses outside flash, SRAM, the System Control Space and
  // the attached peripherals are bus faults. The clock tree gates peripheral accesses and holds
  // them in reset (without one, every peripheral is clocked and running). Throws
  // std::invalid_argument for a peripheral outside 0x40000000-0x5FFFFFFF or overlapping another.
  void attach(Peripheral& peripheral, const BusSlot& slot);
  void set_clock_tree(const ClockTree& clocks);

  // Reset: SP from word 0 and PC from word 1 of the vector table at address 0; the System
  // Control Space, the fault state, the instruction count and the stack watermark start afresh.
  void reset();
  // Runs until the timeline reaches `limit` cycles (stopping at the first block boundary at or
  // after it), a lockup, or a stop request. Timeline events (peripherals, SysTick) run as the
  // cycle count passes them. A core that has locked up stays so until reset().
  RunOutcome run_until(Cycles limit);
  // Safe from another thread or a signal handler; the run in progress stops at the next block.
  void request_stop();

  // Debugger: a run stops (StopReason::Breakpoint) when execution reaches `address`, before
  // the instruction there runs, also inside a block of code. Steps do not stop at breakpoints.
  // Runs like run_until, stopping (StopReason::Stepped) before the first block that would take
  // the instructions retired past `count`; step() then runs the rest of the way.
  RunOutcome run_to_instruction(std::uint64_t count, Cycles limit);
  void set_breakpoint(std::uint32_t address, bool on);
  // With `before`, breakpoints and watchpoints stop nothing: the last place before instruction
  // `before` where one would have stopped the run is noted instead (last_noted_stop), as a run
  // stopped there by a debugger that goes on each time would meet it. Nullopt ends it.
  void note_stops(std::optional<std::uint64_t> before);
  std::optional<NotedStop> last_noted_stop() const;
  // Runs `instructions` instructions (an IT instruction runs with the one after it, uncounted,
  // as the engine counts), or fewer when the run stops otherwise first (limit, lockup,
  // request). Time, counts and traces are those of a run without stops: a block of code left
  // part-way had its cycles added at its start as always (the time shown inside it is its
  // end's), and no exception is taken inside it.
  RunOutcome step(std::uint64_t instructions, Cycles limit);
  // Debugger: a run stops (StopReason::Watchpoint) at the end of the block of code whose data
  // access touched [address, address + length) as `kind` says: after the access, where the run
  // would stop anyway, so the traces stay exact. While any is set every data access is checked,
  // which makes the run several times slower.
  void set_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind, bool on);
  // What the last Watchpoint stop hit.
  std::optional<WatchHit> last_watch_hit() const;
  // A debugger's write of memory (MemoryMap::debug_write); false where nothing can be written.
  bool debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes);
  // A system reset as a debugger asks for it (AIRCR.SYSRESETREQ): the processor and every model
  // start again; virtual time and the counts go on.
  void system_reset();
  // The engine's core registers (UC_ARM_REG_* numbers) as the debugger reads and writes them.
  std::uint32_t read_register(int engine_register) const;
  void write_register(int engine_register, std::uint32_t value);

  // The request line of device interrupt n (0..84), as a peripheral drives it: a level (see
  // ExceptionState::set_line). Throws std::out_of_range for another n.
  void set_irq_line(int irq, bool high);

  void add_exception_listener(std::function<void(const ExceptionEvent&)> listener);
  // After a system reset (AIRCR.SYSRESETREQ) has reset the processor, which is reported to the
  // exception listeners as an entry of exception 1 (Reset): the rest of the chip resets here.
  void add_system_reset_listener(std::function<void()> listener);

  // Calls `watch` each time a block starting at `address` (Thumb bit ignored) is about to run:
  // function entries and return addresses are block starts. A block that is only about to run
  // and is put off (an exception taken first) is reported when it really runs. Fast-forward
  // never skips a loop turn that contains a watched address. With no watch set, each block
  // costs one bit test.
  void add_pc_watch(std::uint32_t address, PcWatch watch);

  // Loops that poll device status with nothing changing (no store, only repeatable device
  // reads, the same registers at each visit of the loop head) have their iterations up to the
  // next timeline event counted instead of run: time, instruction count and every trace stay
  // as without it. Off until switched on.
  void set_fast_forward(bool on);
  // Counting loops (counting_loop.h) have their turns up to the next timeline event skipped
  // by setting their counter: time, instruction count and every trace stay as without it. A
  // loop with a program-counter watch at one of its blocks or a breakpoint in it, and every
  // loop during a step or while a watchpoint is set, is run turn by turn. Off until switched on.
  void set_skip_counting_loops(bool on);
  // Cycle timing by default.
  void set_timing(Timing timing);
  // The flash read path; the flash interface's model configures it.
  FlashAccelerator& flash_accelerator();
  // Of instructions_retired(), those counted by fast-forward rather than run.
  std::uint64_t instructions_fast_forwarded() const;
  // Of instructions_retired(), those of counting-loop turns skipped.
  std::uint64_t instructions_skipped() const;
  // Blocks the engine ran since reset (each counted once, when it starts).
  std::uint64_t blocks_run() const;

  std::uint64_t instructions_retired() const;
  // Lowest stack pointer value seen since reset: for every block, SP at its start plus the
  // deepest constant adjustment inside it (push, sub sp, #imm, vpush, ...); after a block that
  // sets SP otherwise (mov sp, rN), SP at the next block; at exception entry, the frame.
  std::uint32_t lowest_stack_pointer() const;

  // Debugger view: flash (either alias), SRAM, the System Control Space and the attached
  // peripherals' registers, without side effects; 0 elsewhere.
  std::uint32_t read_u32(std::uint32_t address) const;
  std::uint32_t pc() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_CPU_H
