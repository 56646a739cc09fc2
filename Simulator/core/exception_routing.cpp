#include "core/exception_routing.h"

#include <variant>

#include "core/hex.h"

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kItBits = 0x0600FC00U;
constexpr std::uint32_t kControlFpca = 1U << 2;
constexpr std::uint32_t kExcReturnBasicFrame = 1U << 4;  // EXC_RETURN bit 4: no FP state

// Exception timings of the Cortex-M4 Technical Reference Manual ("Exception handling"): entry
// (stacking eight words, the vector fetch and the handler's first fetch) 12 cycles; return
// (unstacking) 10 cycles; tail-chaining, a pending exception taken as another returns, 6
// cycles in place of both. An extended frame's FP context adds kFpContextCycles.
constexpr unsigned kEntryCycles = 12;
constexpr unsigned kReturnCycles = 10;
constexpr unsigned kTailChainCycles = 6;

}  // namespace

void ExceptionRouting::notify(ExceptionEvent::Kind kind, int number, std::uint32_t pc) const {
  const ExceptionEvent event{kind, number, pc, parts_.timeline.time_ps()};
  for (const auto& listener : listeners_) {
    listener(event);
  }
}

bool ExceptionRouting::take_pending(std::uint32_t return_address) {
  const std::optional<int> next = state().next_pending();
  if (!next || !state().can_preempt(*next, masks())) {
    return false;
  }
  take(*next, return_address);
  return true;
}

void ExceptionRouting::take_bus_fault(std::uint32_t return_address) {
  const BusFault fault = *bus_fault_;
  bus_fault_.reset();
  const bool precise =
      !fault.write || (fault.address >= MemoryMap::kPpbBase && fault.address < MemoryMap::kPpbEnd);
  if (precise) {
    parts_.system_control.record_bus_fault_address(fault.address);
  }
  raise(kExceptionBusFault, precise ? fault_status::kPreciseErr : fault_status::kImpreciseErr, 0,
        return_address);
}

void ExceptionRouting::raise(int number, std::uint32_t cfsr, std::uint32_t hfsr,
                             std::uint32_t return_address) {
  parts_.system_control.record_fault(cfsr, hfsr);
  const std::optional<int> target = state().route_fault(number, masks());
  if (!target) {
    const std::uint32_t running = current_exception();
    parts_.run.lock_up(return_address,
                       "the core locks up: a " + exception_name(number) + " at " +
                           hex(return_address) + " cannot be taken " +
                           (running != 0 ? "in " + exception_name(static_cast<int>(running))
                                         : std::string("with FAULTMASK set")));
    return;
  }
  if (*target != number) {
    parts_.system_control.record_fault(0, fault_status::kForced);
  }
  take(*target, return_address);
}

void ExceptionRouting::clear_exclusive_monitor(std::uint32_t at) {
  if (!exclusive_open_) {
    return;
  }
  exclusive_open_ = false;
  if (!reported_exclusive_) {
    reported_exclusive_ = true;
    report("an exception entry or return at " + hex(at) +
           " comes between an LDREX and its STREX: the chip clears the local exclusive monitor "
           "there, so the STREX fails; this board does not (not modelled), so it may succeed");
  }
}

void ExceptionRouting::take(int number, std::uint32_t return_address) {
  parts_.fast_forward.forget();
  clear_exclusive_monitor(return_address);
  if (parts_.checks.fpca_to_restore()) {
    parts_.checks.restore_fpca();
  }
  const std::optional<SystemControl::LazyFpState> lazy = lazy_fp_state_now();
  switch (parts_.frames.enter(number, return_address)) {
    case ExceptionFrames::EntryFailure::None:
      parts_.accounting.sample_stack_pointer();
      notify(ExceptionEvent::Kind::Entry, number, return_address);
      time_entry(number, lazy);
      return;
    case ExceptionFrames::EntryFailure::Stacking:
      report("stacking for " + exception_name(number) + " at SP " +
             hex(parts_.core.reg(UC_ARM_REG_SP)) + " leaves SRAM, a bus fault");
      if (number == kExceptionHardFault) {
        parts_.run.lock_up(return_address, "the core locks up: HardFault cannot stack its frame");
      } else {
        raise(kExceptionBusFault, 0, 0, return_address);
      }
      return;
    case ExceptionFrames::EntryFailure::VectorFetch:
      report("the vector of " + exception_name(number) + " lies outside flash and SRAM (VTOR " +
             hex(parts_.system_control.vtor()) + ")");
      if (number == kExceptionHardFault) {
        parts_.run.lock_up(return_address,
                           "the core locks up: the HardFault vector cannot be fetched");
      } else {
        raise(kExceptionHardFault, 0, 0, return_address);
      }
      return;
  }
}

// What FPCCR records of the moment an extended frame is allocated with lazy stacking; nullopt
// when the coming frame is a basic one or its FP state is saved at once.
std::optional<SystemControl::LazyFpState> ExceptionRouting::lazy_fp_state_now() const {
  const std::uint32_t control = parts_.core.reg(UC_ARM_REG_CONTROL);
  if ((control & kControlFpca) == 0 || !parts_.system_control.lazy_stacking()) {
    return std::nullopt;
  }
  const ExceptionState& exceptions = state();
  const int priority = exceptions.execution_priority(masks());
  const auto ready = [&](int number) {
    return exceptions.enabled(number) && exceptions.group_priority(number) < priority;
  };
  const bool thread = current_exception() == 0;
  return SystemControl::LazyFpState{thread && (control & kControlNpriv) != 0, thread, priority > -1,
                                    ready(kExceptionMemManage), ready(kExceptionBusFault)};
}

void ExceptionRouting::return_from_exception(std::uint32_t exc_return) {
  clear_exclusive_monitor(exc_return);
  const bool extended = (exc_return & kExcReturnBasicFrame) == 0;
  const auto result = parts_.frames.leave(exc_return, extended && lazy_fp_pending_);
  if (const auto* returned = std::get_if<ExceptionFrames::Returned>(&result)) {
    time_return(exc_return);
    notify(ExceptionEvent::Kind::Return, returned->number, returned->resume_pc & ~1U);
    if (current_exception() == 0 && parts_.system_control.sleep_on_exit()) {
      // SLEEPONEXIT: back in thread mode the core sleeps as in WFI before running anything.
      parts_.run.request(RunControl::Request::SleepOnExit);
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

// No exception pending that can pre-empt, SysTick not about to request one that could, no
// enabled device interrupt that could.
std::optional<std::string> ExceptionRouting::spin_lockup(std::uint32_t address) const {
  if ((parts_.core.reg(UC_ARM_REG_XPSR) & kItBits) != 0) {
    return std::nullopt;  // conditional
  }
  const PriorityMasks now = masks();
  const ExceptionState& exceptions = state();
  if (parts_.system_control.systick().will_interrupt() &&
      exceptions.can_preempt(kExceptionSysTick, now)) {
    return std::nullopt;
  }
  for (int number = 16; number < ExceptionState::kCount; ++number) {
    if (exceptions.enabled(number) && exceptions.can_preempt(number, now)) {
      return std::nullopt;
    }
  }
  const std::optional<int> next = exceptions.next_pending();
  if (next && exceptions.can_preempt(*next, now)) {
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

// Entry has stacked the frame of `number`'s handler, which starts after the entry cycles. An
// extended frame with lazy stacking leaves its FP state in the registers until the first FP
// instruction (`lazy`: FPCCR's record of it); a basic frame leaves a pending lazy state as it is.
void ExceptionRouting::time_entry(int number,
                                  const std::optional<SystemControl::LazyFpState>& lazy) {
  parts_.accounting.after_exception();
  const bool extended = (parts_.core.reg(UC_ARM_REG_LR) & kExcReturnBasicFrame) == 0;
  if (extended) {
    lazy_fp_pending_ = lazy.has_value();
    if (lazy) {
      parts_.system_control.set_lazy_fp_active(*lazy);
    }
  }
  if (!parts_.accounting.cycle_timing()) {
    return;
  }
  Cycles cycles = tail_chain_ ? kTailChainCycles : kEntryCycles;
  tail_chain_ = false;
  const std::uint32_t vector =
      parts_.system_control.vtor() + 4U * static_cast<std::uint32_t>(number);
  if (const std::optional<std::uint32_t> line = FlashAccelerator::line_of(vector)) {
    cycles += parts_.flash.read_data(*line);
  }
  if (extended && !lazy_fp_pending_) {
    cycles += kFpContextCycles;
  }
  parts_.timeline.advance(cycles);
}

// The return has unstacked its frame; with an exception to take at once it tail-chains. An
// extended frame whose FP state was never saved is returned from without reading it back.
void ExceptionRouting::time_return(std::uint32_t exc_return) {
  parts_.accounting.after_exception();
  const bool extended = (exc_return & kExcReturnBasicFrame) == 0;
  const bool fp_context = extended && !lazy_fp_pending_;
  if (extended && lazy_fp_pending_) {
    lazy_fp_pending_ = false;
    parts_.system_control.clear_lazy_fp_active();
  }
  if (!parts_.accounting.cycle_timing()) {
    return;
  }
  const std::optional<int> next = state().next_pending();
  tail_chain_ = next && state().can_preempt(*next, masks());
  if (!tail_chain_) {
    parts_.timeline.advance(kReturnCycles + (fp_context ? kFpContextCycles : 0));
  }
}

}  // namespace quarvel::sim
