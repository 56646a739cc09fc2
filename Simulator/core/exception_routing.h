// Exceptions as the core takes them: a synchronous fault routed to its handler, escalated to
// HardFault or to lockup; entry (the frame, the vector), return and tail-chaining with the
// Cortex-M4's cycles; the bus fault a block raised; lazy FP stacking's timing; a branch to itself
// that nothing can pre-empt (lockup); and the listeners told of each entry and return.
#ifndef QUARVEL_SIM_CORE_EXCEPTION_ROUTING_H
#define QUARVEL_SIM_CORE_EXCEPTION_ROUTING_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/block_accounting.h"
#include "core/diagnostics.h"
#include "core/exception_frames.h"
#include "core/exception_numbers.h"
#include "core/exception_state.h"
#include "core/flash_accelerator.h"
#include "core/instruction_checks.h"
#include "core/loop_fast_forward.h"
#include "core/memory_map.h"
#include "core/run_control.h"
#include "core/system_control.h"
#include "core/timeline.h"
#include "core/unicorn.h"

namespace quarvel::sim {

class ExceptionRouting {
 public:
  struct Parts {
    UnicornCore& core;
    Timeline& timeline;
    Diagnostics& diagnostics;
    SystemControl& system_control;
    ExceptionFrames& frames;
    FlashAccelerator& flash;
    BlockAccounting& accounting;
    InstructionChecks& checks;
    LoopFastForward& fast_forward;
    RunControl& run;
  };
  explicit ExceptionRouting(const Parts& parts) : parts_(parts) {}
  ExceptionRouting(const ExceptionRouting&) = delete;
  ExceptionRouting& operator=(const ExceptionRouting&) = delete;

  void add_listener(std::function<void(const ExceptionEvent&)> listener) {
    listeners_.push_back(std::move(listener));
  }
  void notify(ExceptionEvent::Kind kind, int number, std::uint32_t pc) const;

  // A synchronous fault (or SVC) of exception `number` with its status bits, routed as the
  // architecture routes it: to itself, escalated to HardFault, or to lockup.
  void raise(int number, std::uint32_t cfsr, std::uint32_t hfsr, std::uint32_t return_address);
  // The pending exception that can pre-empt now, if any, is taken. True when one was.
  bool take_pending(std::uint32_t return_address);
  void return_from_exception(std::uint32_t exc_return);

  // A bus fault raised by the running block's data access, taken before the next block.
  void note_bus_fault(const BusFault& fault) {
    if (!bus_fault_) {
      bus_fault_ = fault;
    }
  }
  const std::optional<BusFault>& bus_fault() const { return bus_fault_; }
  void take_bus_fault(std::uint32_t return_address);

  // A block leaves the local exclusive monitor open (its last LDREX) or closed (STREX, CLREX).
  void note_exclusive_monitor(bool open) { exclusive_open_ = open; }
  // A block runs: a return before it tail-chains no more.
  void block_ran() { tail_chain_ = false; }
  // A floating-point block: with a lazily stacked context pending, it saves it.
  void before_fp_block() {
    if (lazy_fp_pending_) {
      lazy_fp_pending_ = false;  // the handler's first FP instruction saves the context
      parts_.accounting.save_fp_context();
      parts_.system_control.clear_lazy_fp_active();
    }
  }
  // A branch to itself at `address` is a lockup when no exception can pre-empt it, now or
  // later; the lockup's description, or nullopt.
  std::optional<std::string> spin_lockup(std::uint32_t address) const;

  PriorityMasks masks() const {
    const UnicornCore& core = parts_.core;
    return {(core.reg(UC_ARM_REG_PRIMASK) & 1U) != 0, (core.reg(UC_ARM_REG_FAULTMASK) & 1U) != 0,
            static_cast<std::uint8_t>(core.reg(UC_ARM_REG_BASEPRI))};
  }
  // CPACR allows the FPU to the code running now.
  bool fp_allowed() const {
    switch (parts_.system_control.fp_access()) {
      case SystemControl::FpAccess::Full:
        return true;
      case SystemControl::FpAccess::PrivilegedOnly:
        return current_exception() != 0 ||
               (parts_.core.reg(UC_ARM_REG_CONTROL) & kControlNpriv) == 0;
      case SystemControl::FpAccess::Denied:
        return false;
    }
    return false;
  }
  std::uint32_t current_exception() const { return parts_.core.reg(UC_ARM_REG_IPSR) & kIpsrMask; }
  ExceptionState& state() { return parts_.system_control.exceptions(); }
  const ExceptionState& state() const { return parts_.system_control.exceptions(); }

  // The processor was reset.
  void reset() {
    exclusive_open_ = false;
    bus_fault_.reset();
    tail_chain_ = false;
    lazy_fp_pending_ = false;
  }

 private:
  static constexpr std::uint32_t kIpsrMask = 0x1FFU;
  static constexpr std::uint32_t kControlNpriv = 1U << 0;

  void take(int number, std::uint32_t return_address);
  std::optional<SystemControl::LazyFpState> lazy_fp_state_now() const;
  void time_entry(int number, const std::optional<SystemControl::LazyFpState>& lazy);
  void time_return(std::uint32_t exc_return);
  void report(std::string message) { parts_.diagnostics.report("core", std::move(message)); }

  Parts parts_;
  std::vector<std::function<void(const ExceptionEvent&)>> listeners_;
  std::optional<BusFault> bus_fault_;  // raised by the block that just ran
  bool tail_chain_ = false;            // a return found an exception to tail-chain to
  bool lazy_fp_pending_ = false;       // an extended frame whose FP context is not saved
  bool exclusive_open_ = false;        // an LDREX ran with no STREX or CLREX after it
  bool reported_exclusive_ = false;
  // Exception entry and return clear the local exclusive monitor on the chip; the engine's stays.
  void clear_exclusive_monitor(std::uint32_t at);
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_EXCEPTION_ROUTING_H
