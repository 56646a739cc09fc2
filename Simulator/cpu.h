// The processor of the virtual board: a Cortex-M4F on the Unicorn engine, with what Unicorn
// lacks done here — the memory map with bus faults, exception entry and return, SysTick, SCB
// and NVIC in the System Control Space, CPACR enforcement, and the cycle count that drives the
// board's one timeline.
#ifndef QUARVEL_SIM_CPU_H
#define QUARVEL_SIM_CPU_H

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "clock_tree.h"
#include "diagnostics.h"
#include "peripheral.h"
#include "timeline.h"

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
constexpr int kExceptionPendSv = 14;
constexpr int kExceptionSysTick = 15;

struct ExceptionEvent {
  enum class Kind { Entry, Return };
  Kind kind;
  int number;            // exception number
  std::uint32_t pc;      // entry: the stacked return address; return: where execution resumes
  Picoseconds at;
};

enum class StopReason {
  TimeLimit,   // the cycle limit given to run_until was reached
  Lockup,      // the core spins where no event can change it (fault loop, masked self-loop)
  Requested,   // request_stop() was called (e.g. Ctrl-C)
};

struct RunOutcome {
  StopReason reason;
  std::uint32_t pc;      // where the core was
  std::string detail;    // one line, e.g. "HardFault_Handler loops for ever"
};

class Cpu {
 public:
  Cpu(Timeline& timeline, Diagnostics& diagnostics);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // Flash contents at 0x08000000 (also visible through the boot alias at 0). At most 512 KiB.
  void load_flash(std::uint32_t offset, std::span<const std::uint8_t> bytes);
  // Peripherals answer on the bus; accesses outside flash, SRAM, the System Control Space and
  // the attached peripherals are bus faults. The clock tree gates peripheral accesses.
  void attach(Peripheral& peripheral);
  void set_clock_tree(const ClockTree& clocks);

  // Reset: SP from word 0 and PC from word 1 of the vector table at address 0.
  void reset();
  // Runs until the timeline reaches `limit` cycles, a lockup, or a stop request. Timeline
  // events (peripherals, SysTick) run as the cycle count passes them.
  RunOutcome run_until(Cycles limit);
  void request_stop();

  // Device interrupt n (0..84) pending at the NVIC, as a peripheral raises it.
  void set_irq_pending(int irq);

  void add_exception_listener(std::function<void(const ExceptionEvent&)> listener);

  std::uint64_t instructions_retired() const;
  // Lowest main stack pointer value seen since reset (sampled at every basic block and at
  // every exception entry, after the frame is pushed).
  std::uint32_t lowest_stack_pointer() const;

  std::uint32_t read_u32(std::uint32_t address) const;   // debugger view of memory
  std::uint32_t pc() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CPU_H
