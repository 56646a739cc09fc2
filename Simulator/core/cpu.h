// The processor of the virtual board: a Cortex-M4F on the Unicorn engine, with what the engine
// lacks done here (the memory map with bus faults, exceptions, the System Control Space,
// SysTick, CPACR, alignment and divide checks, the Cortex-M4's cycles) on the board's one
// timeline. Simulator/ARCHITECTURE.md tells how a block runs and how time moves inside it.
//
// Cpu is a facade over the core's parts; it hands out the debugger's stops (debug_stops.h), the
// program-counter watches (pc_watches.h) and the counts (core_counts.h). The engine stays
// behind it: its headers and register numbers reach no includer.
#ifndef QUARVEL_SIM_CORE_CPU_H
#define QUARVEL_SIM_CORE_CPU_H

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "core/bus_master.h"
#include "core/clock_tree.h"
#include "core/core_counts.h"
#include "core/core_registers.h"
#include "core/debug_stops.h"
#include "core/diagnostics.h"
#include "core/exception_numbers.h"
#include "core/flash_accelerator.h"
#include "core/memory_regions.h"
#include "core/pc_watches.h"
#include "core/peripheral.h"
#include "core/run_outcome.h"
#include "core/timeline.h"

namespace quarvel::sim {

constexpr std::uint32_t kFlashBase = kFlashRegion.base;
constexpr std::uint32_t kFlashSize = kFlashRegion.size;
constexpr std::uint32_t kSramBase = kSramRegion.base;
constexpr std::uint32_t kSramSize = kSramRegion.size;

enum class Timing : std::uint8_t {
  CoreCycles,    // the Cortex-M4's instruction timings, flash wait states, exceptions, buses
  Instructions,  // one cycle per instruction retired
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
  // Control Space, the fault state, the counts and the stack watermark start afresh.
  void reset();
  // A system reset as a debugger asks for it (AIRCR.SYSRESETREQ): the processor and every model
  // start again; virtual time and the counts go on.
  void system_reset();
  // A system reset the chip asks for (a watchdog's), from a timeline event: it is taken as
  // AIRCR.SYSRESETREQ is, when the engine stops, or at once if the core sleeps.
  void request_system_reset();
  // Runs until the timeline reaches `limit` cycles (stopping at the first block boundary at or
  // after it), a lockup, a debugger's stop or a stop request. Timeline events run as the cycle
  // count passes them. A core that has locked up stays so until reset().
  RunOutcome run_until(Cycles limit);
  // Runs like run_until, stopping (StopReason::Stepped) before the first block that would take
  // the instructions retired past `count`; step() then runs the rest of the way.
  RunOutcome run_to_instruction(std::uint64_t count, Cycles limit);
  // Runs `instructions` instructions (an IT instruction runs with the one after it, uncounted,
  // as the engine counts), or fewer when the run stops otherwise first (limit, lockup,
  // request). Time, counts and traces are those of a run without stops: a block of code left
  // part-way had its cycles added at its start as always (the time shown inside it is its
  // end's), and no exception is taken inside it.
  RunOutcome step(std::uint64_t instructions, Cycles limit);
  // Safe from another thread or a signal handler; the run in progress stops at the next block.
  void request_stop();

  // The parts a user of the core reaches directly.
  DebugStops& debug_stops();
  PcWatches& pc_watches();
  const CoreCounts& counts() const;
  // The flash read path; the flash interface's model configures it.
  FlashAccelerator& flash_accelerator();
  // The bus as the DMA controllers reach it (bus_master.h).
  BusMaster& bus_master();

  // Loops that poll device status with nothing changing have their turns up to the next
  // timeline event counted instead of run (loop_fast_forward.h); counting loops have theirs
  // skipped by setting their counter (counting_loop_skip.h). Time, counts and every trace stay
  // as without them. A loop with a program-counter watch or a breakpoint in it, and every loop
  // during a step or while a watchpoint is set, runs turn by turn. Both off until switched on.
  void set_fast_forward(bool on);
  void set_skip_counting_loops(bool on);
  // Cycle timing by default.
  void set_timing(Timing timing);

  // The registers as a debugger reads and writes them.
  std::uint32_t read_register(CoreRegister reg) const;
  void write_register(CoreRegister reg, std::uint32_t value);
  std::uint32_t pc() const;
  // Debugger view: flash (either alias), SRAM, the System Control Space and the attached
  // peripherals' registers, without side effects; 0 elsewhere.
  std::uint32_t read_u32(std::uint32_t address) const;
  // A debugger's write of memory; false where nothing can be written.
  bool debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes);

  // The request line of device interrupt n (0..84), as a peripheral drives it: a level (see
  // ExceptionState::set_line). Throws std::out_of_range for another n.
  void set_irq_line(int irq, bool high);
  void add_exception_listener(std::function<void(const ExceptionEvent&)> listener);
  // After a system reset (AIRCR.SYSRESETREQ) has reset the processor, which is reported to the
  // exception listeners as an entry of exception 1 (Reset): the rest of the chip resets here.
  void add_system_reset_listener(std::function<void()> listener);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_CPU_H
