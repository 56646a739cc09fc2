// What the engine reports by itself: its exceptions (SVC, BKPT, exception return, a refused
// fetch) and the reasons it stops (WFI, WFE, a hint, an undefined instruction, a read where
// nothing is), each taken as the architecture says; and the core asleep.
#include <string>

#include "core/cpu_impl.h"
#include "core/hex.h"

namespace quarvel::sim {
namespace {

// Exceptions the engine raises (its own numbering).
constexpr std::uint32_t kEngineSvc = 2;
constexpr std::uint32_t kEnginePrefetchAbort = 3;
constexpr std::uint32_t kEngineBreakpoint = 7;
constexpr std::uint32_t kEngineExceptionExit = 8;

constexpr std::uint32_t kExcReturnFloor = 0xF0000000U;  // in handler mode, a return
constexpr std::uint32_t kThumb = 1U << 24;

// The default memory map's execute-never regions: peripherals, devices and the system space.
bool execute_never(std::uint32_t address) {
  return (address >= 0x40000000U && address < 0x60000000U) || address >= 0xA0000000U;
}

}  // namespace

void Cpu::Impl::on_interrupt(std::uint32_t intno) {
  fast_forward_.forget();
  const std::uint32_t at = pc();
  const bool handler_mode = routing_.current_exception() != 0;
  switch (intno) {
    case kEngineExceptionExit:
    case kEnginePrefetchAbort:
      if (handler_mode && at >= kExcReturnFloor) {
        routing_.return_from_exception(at | 1U);
      } else {
        report("instruction fetch from " + hex(at) +
               ", an execute-never address, is a MemManage fault");
        routing_.raise(kExceptionMemManage, fault_status::kIaccViol, 0, at);
      }
      return;
    case kEngineSvc:
      routing_.raise(kExceptionSvc, 0, 0, at);
      return;
    case kEngineBreakpoint:
      report("breakpoint instruction at " + hex(at) +
             " without a debugger attached is a HardFault");
      routing_.raise(kExceptionHardFault, 0, fault_status::kDebugEvt, at);
      return;
    default:
      report("the engine raised its exception " + std::to_string(intno) + " at " + hex(at) +
             ", which this board takes as an undefined instruction");
      routing_.raise(kExceptionUsageFault, fault_status::kUndefInstr, 0, at);
      return;
  }
}

void Cpu::Impl::after_emulation(uc_err err) {
  fast_forward_.forget();
  const std::uint32_t at = pc();
  const BlockInfo* last = accounting_.last_block();
  const bool after_last_block = last != nullptr && at == accounting_.last_block_end();
  RunControl::Sleep& asleep = run_.sleep();
  switch (err) {
    case UC_ERR_OK:
      if (after_last_block && last->end == BlockEnd::Wfi) {
        asleep.sleeping = true;
        asleep.wakes_masked = true;
      } else {
        run_.lock_up(at,
                     "the engine stopped at " + hex(at) + " for a reason this board does not know");
      }
      return;
    case UC_ERR_INSN_INVALID:
      if (after_last_block && last->end == BlockEnd::Wfe) {
        // With the event register set, WFE clears it and goes on; else the core sleeps.
        asleep.sleeping = !asleep.event_register;
        asleep.wakes_masked = false;
        asleep.event_register = false;
        return;
      }
      if (after_last_block && last->end == BlockEnd::Yield) {
        return;  // a hint: done, carry on after it
      }
      if ((core_.reg(UC_ARM_REG_XPSR) & kThumb) == 0) {
        report("execution at " + hex(at) +
               " in ARM state (a branch target without bit 0) is a UsageFault");
        routing_.raise(kExceptionUsageFault, fault_status::kInvState, 0, at);
      } else {
        report("undefined instruction at " + hex(at) + " is a UsageFault");
        routing_.raise(kExceptionUsageFault, fault_status::kUndefInstr, 0, at);
      }
      return;
    case UC_ERR_READ_PROT:
      if (routing_.bus_fault()) {
        take_precise_read_fault();
        return;
      }
      run_.lock_up(at, std::string("the engine stopped at ") + hex(at) + ": " + uc_strerror(err));
      return;
    case UC_ERR_EXCEPTION:
      report("execution at " + hex(at) + " in an invalid state is a UsageFault");
      routing_.raise(kExceptionUsageFault, fault_status::kInvState, 0, at);
      return;
    case UC_ERR_FETCH_PROT:
    case UC_ERR_FETCH_UNMAPPED:
      if (execute_never(at)) {
        report("instruction fetch from " + hex(at) +
               ", an execute-never address, is a MemManage fault");
        routing_.raise(kExceptionMemManage, fault_status::kIaccViol, 0, at);
      } else {
        report("instruction fetch from " + hex(at) + ", where no memory is, is a bus fault");
        routing_.raise(kExceptionBusFault, fault_status::kIbusErr, 0, at);
      }
      return;
    default:
      run_.lock_up(at, std::string("the engine stopped at ") + hex(at) + ": " + uc_strerror(err));
      return;
  }
}

// The reading instruction did not complete: it and the rest of its block are taken off the
// counts, and the fault returns to it.
void Cpu::Impl::take_precise_read_fault() {
  const std::uint32_t address = routing_.bus_fault()->address;
  const std::optional<BlockAccounting::LocatedAccess> access = accounting_.locate(true, address);
  if (!access) {
    report("the read of " + hex(address) +
           " matches none of its block's loads: the fault returns to the block's end");
    routing_.take_bus_fault(pc());
    return;
  }
  accounting_.end_block_before(access->start, *access->block, access->offset, access->cycle);
  routing_.take_bus_fault(access->start + access->offset);
}

// WFI: time passes to the next event until an exception would pre-empt with PRIMASK clear;
// then the core resumes after the WFI (and takes the exception unless PRIMASK holds it off).
// WFE: the same, but only an exception that can pre-empt as the masks stand wakes the core.
void Cpu::Impl::sleep() {
  RunControl::Sleep& asleep = run_.sleep();
  while (!run_.outcome() && !run_.requested(RunControl::Request::SystemReset)) {
    if (run_.take_stop_request()) {
      run_.stop(StopReason::Requested, pc(), "a stop was requested");
      return;
    }
    PriorityMasks wake = routing_.masks();
    wake.primask = wake.primask && !asleep.wakes_masked;
    const std::optional<int> next = routing_.state().next_pending();
    if (next && routing_.state().can_preempt(*next, wake)) {
      asleep.sleeping = false;
      return;
    }
    const std::optional<Cycles> due = timeline_.next_event();
    if (!due) {
      run_.lock_up(pc(), std::string("the core sleeps in ") +
                             (asleep.wakes_masked ? "WFI" : "WFE") + " at " + hex(pc()) +
                             " and nothing can wake it");
      return;
    }
    if (*due >= run_.limit()) {
      timeline_.advance_to(run_.limit());
      run_.stop(StopReason::TimeLimit, pc(), "the time limit was reached");
      return;
    }
    timeline_.advance_to(*due);
    timeline_.run_due();
  }
}

}  // namespace quarvel::sim
