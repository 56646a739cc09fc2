#include "core/cpu.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/cpu_impl.h"
#include "core/hex.h"

namespace quarvel::sim {
namespace {

constexpr std::uint64_t kNoStopAddress = 0xFFFFFFFFU;  // odd: never a Thumb PC
constexpr std::uint32_t kThumb = 1U << 24;

}  // namespace

Cpu::Impl::Impl(Timeline& timeline, Diagnostics& diagnostics)
    : timeline_(timeline),
      diagnostics_(diagnostics),
      system_control_(timeline, diagnostics, [this] { return routing_.current_exception(); }),
      memory_(core_, system_control_, diagnostics,
              {timeline,
               [this](bool load, std::uint32_t address) {
                 return accounting_.access_cycle(load, address);
               },
               [this](unsigned cycles) { accounting_.add_bus_wait(cycles); }},
              [this](const BusFault& fault) { routing_.note_bus_fault(fault); }),
      frames_(core_, memory_, system_control_) {
  uc_hook hook = 0;
  UnicornCore::check(uc_hook_add(core_.engine(), &hook, UC_HOOK_BLOCK,
                                 reinterpret_cast<void*>(block_hook), this, 1, 0),
                     "add the block hook");
  UnicornCore::check(uc_hook_add(core_.engine(), &hook, UC_HOOK_INTR,
                                 reinterpret_cast<void*>(interrupt_hook), this, 1, 0),
                     "add the interrupt hook");
  system_control_.set_reset_request_handler(
      [this] { run_.request(RunControl::Request::SystemReset); });
}

// Decoded code and what was learnt from it no longer hold.
void Cpu::Impl::forget_code() {
  accounting_.blocks().clear();
  sites_.clear();
  counting_loops_.clear();
  accounting_.forget_blocks();
  fast_forward_.forget();
}

void Cpu::Impl::load_flash(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  memory_.load_flash(offset, bytes);
  forget_code();
}

bool Cpu::Impl::debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  const bool written = memory_.debug_write(address, bytes);
  forget_code();  // the code may have changed
  accounting_.drop_open_block();
  checks_.checked_run().reset();
  return written;
}

void Cpu::Impl::write_register(CoreRegister reg, std::uint32_t value) {
  core_.set_reg(engine_register(reg), value);
  if (accounting_.open_block()) {
    accounting_.close_open_block();  // the debugger moved the core: what follows is a new block
  }
  accounting_.forget_previous();
  fast_forward_.forget();
}

uc_arm_reg Cpu::Impl::engine_register(CoreRegister reg) {
  const auto n = static_cast<unsigned>(reg);
  if (n < 16) {
    return kCoreRegisterIds[n];
  }
  if (reg >= CoreRegister::S0) {
    return static_cast<uc_arm_reg>(UC_ARM_REG_S0 + (n - static_cast<unsigned>(CoreRegister::S0)));
  }
  switch (reg) {
    case CoreRegister::Xpsr:
      return UC_ARM_REG_XPSR;
    case CoreRegister::Msp:
      return UC_ARM_REG_MSP;
    case CoreRegister::Psp:
      return UC_ARM_REG_PSP;
    case CoreRegister::Primask:
      return UC_ARM_REG_PRIMASK;
    case CoreRegister::Basepri:
      return UC_ARM_REG_BASEPRI;
    case CoreRegister::Faultmask:
      return UC_ARM_REG_FAULTMASK;
    case CoreRegister::Control:
      return UC_ARM_REG_CONTROL;
    default:
      return UC_ARM_REG_FPSCR;
  }
}

std::uint32_t Cpu::Impl::read_u32(std::uint32_t address) {
  const std::span<const std::uint8_t> bytes = memory_.memory(address, 4);
  if (!bytes.empty()) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), 4);
    return value;
  }
  if (kSystemControlRegion.contains(address, 1)) {
    return system_control_.peek(address - SystemControl::kBase).value_or(0);
  }
  return memory_.peek_peripheral(address);
}

void Cpu::Impl::reset() {
  reset_processor();
  accounting_.reset_counts(core_.reg(UC_ARM_REG_MSP));
}

// A system reset (AIRCR.SYSRESETREQ): the processor and every model start again from their
// reset state; the counts of the run go on. The run continues from the vector table.
void Cpu::Impl::system_reset() {
  run_.clear(RunControl::Request::SystemReset);
  const std::uint32_t at = pc();
  reset_processor();
  routing_.notify(ExceptionEvent::Kind::Entry, kExceptionReset, at);
  for (const auto& listener : system_reset_listeners_) {
    listener();
  }
}

void Cpu::Impl::reset_processor() {
  system_control_.reset();
  run_.reset();
  routing_.reset();
  accounting_.reset();
  checks_.checked_run().reset();
  accounting_.flash().reset();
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
  if (run_.locked_up()) {
    return *run_.locked_up();
  }
  run_.begin(limit);
  memory_.map_peripheral_space();
  while (!run_.outcome()) {
    if (stops_.stepping() && (check_before_step() || step_done())) {
      continue;
    }
    if (run_.requested(RunControl::Request::SystemReset)) {
      system_reset();  // asked for while the core slept
    } else if (timeline_.now() >= run_.limit()) {
      run_.stop(StopReason::TimeLimit, pc(), "the time limit was reached");
    } else if (run_.sleep().sleeping) {
      sleep();
    } else {
      const bool stepping = stops_.stepping();
      if (stepping != counting_) {
        counting_ = stepping;  // the engine translates code anew for counting
        memory_.forget_translations();
      }
      const std::optional<InstructionChecks::CheckedRun>& checked = checks_.checked_run();
      const uc_err err =
          uc_emu_start(core_.engine(), resume_pc(), checked ? checked->until : kNoStopAddress, 0,
                       stepping ? 1 : 0);
      if (stepping) {
        accounting_.count_open_block(pc());
      }
      after_engine(engine_exit(err, stepping), err);
    }
  }
  stops_.end_steps();
  return *run_.outcome();
}

EngineExit Cpu::Impl::engine_exit(uc_err err, bool stepping) const {
  if (run_.outcome()) {
    return EngineExit::RunEnded;
  }
  if (run_.requested(RunControl::Request::Restart)) {
    return EngineExit::Restart;
  }
  const std::optional<InstructionChecks::CheckedRun>& checked = checks_.checked_run();
  if (checked && err == UC_ERR_OK && pc() == checked->until) {
    return EngineExit::CheckPoint;
  }
  if (run_.requested(RunControl::Request::SystemReset)) {
    return EngineExit::SystemReset;
  }
  if (run_.requested(RunControl::Request::SleepOnExit)) {
    return EngineExit::SleepOnExit;
  }
  const BlockInfo* last = accounting_.last_block();
  const bool hint_ended =
      last != nullptr && pc() == accounting_.last_block_end() && last->end != BlockEnd::Other;
  if (stepping && err == UC_ERR_OK && !hint_ended) {
    return EngineExit::Stepped;
  }
  return EngineExit::Engine;
}

void Cpu::Impl::after_engine(EngineExit exit, uc_err err) {
  switch (exit) {
    case EngineExit::RunEnded:
      return;
    case EngineExit::Restart:
      run_.clear(RunControl::Request::Restart);  // now step, or run the checked part, up to it
      return;
    case EngineExit::CheckPoint:
      after_checked_part();
      return;
    case EngineExit::SystemReset:
      system_reset();
      return;
    case EngineExit::SleepOnExit:
      run_.clear(RunControl::Request::SleepOnExit);
      run_.sleep().sleeping = true;
      run_.sleep().wakes_masked = true;
      return;
    case EngineExit::Stepped:
      stops_.step_ran();
      return;
    case EngineExit::Engine:
      after_emulation(err);
      return;
  }
}

void Cpu::Impl::block_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
  Impl& impl = *static_cast<Impl*>(user);
  if (impl.stops_.active()) {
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
  if ((kDebugging || checks_.fpca_to_restore() || checks_.checked_run() || run_.limited()) &&
      before_block_unusual(address, size)) {
    return;
  }
  const Cycles now = timeline_.now();
  const bool attention = now >= timeline_.next_due() || now >= run_.limit() ||
                         run_.stop_requested() || routing_.bus_fault() ||
                         system_control_.exceptions().any_pending_enabled();
  if (attention) {
    if (attend(address)) {
      fast_forward_.forget();
      return;
    }
    fast_forward_.events_ran();
  }
  const BlockInfo& block = accounting_.blocks().lookup(address, size);
  if ((block.uses_fp || block.branches_to_self || block.sends_event || block.opens_exclusive ||
       block.closes_exclusive) &&
      refuse(block, address)) {
    return;
  }
  const bool stepping = kDebugging && stops_.active() && stops_.stepping();
  if (kDebugging && stops_.active() && stops_.any_breakpoint()) {
    if (stops_.noting_before()) {
      note_breakpoints(block, address);
    } else if (!stops_.stepping() && stop_at_breakpoint(block, address, address)) {
      return;
    }
  }
  if (checks_.may_fault(block) && !stepping && check_block_before(block, address)) {
    return;
  }
  arrive(address, block);
  const std::uint64_t retired = accounting_.counts().instructions;
  if (stepping) {
    fast_forward_.forget();  // a step counts every instruction it runs
  } else if (const LoopFastForward::Turn turn = fast_forward_.before_block(
                 address, block, {retired, timeline_.now(), accounting_.flash().misses()},
                 memory_.device_reads(), accounting_.previous() == &block);
             turn.instructions != 0) {
    skip_iterations(turn, block);
  } else if (accounting_.previous() != nullptr && !pc_watches_.may_be_watched(address)) {
    if (const std::uint32_t loop = loop_size(address, block);
        loop != 0 && may_skip_turns(address, loop)) {
      skip_counting_turns(address, block, loop);
    }
  }
  accounting_.begin_block(address, block, stepping);
}

// The instructions the turns skipped before `block` may take: with an instruction limit, the
// block itself must still fit under it after them, as it does now (stop_at_instruction_limit),
// so that the run stops where a run without the skip stops.
std::uint64_t Cpu::Impl::instructions_to_skip(const BlockInfo& block) const {
  return run_.instruction_limit() - accounting_.counts().instructions -
         (run_.limited() ? block.instructions : 0U);
}

bool Cpu::Impl::before_block_unusual(std::uint32_t address, std::uint32_t size) {
  if (checks_.fpca_to_restore()) {
    checks_.restore_fpca();
  }
  if (checks_.checked_run() && continue_checked_block(address, size)) {
    return true;
  }
  if (stops_.active() && stop_at_watch_hit(address)) {
    return true;
  }
  if (stops_.active() && accounting_.open_block()) {
    const BlockAccounting::OpenBlock& open = *accounting_.open_block();
    if (address == open.resume_at && address + size == open.start + open.block->size) {
      return resume_open_block(address);
    }
    accounting_.close_open_block();  // it ran to its end
  }
  return run_.limited() && stop_at_instruction_limit(address, size);
}

// A watched block ends any loop the fast-forward is following, so no turn through it is skipped.
void Cpu::Impl::notify_pc_watches(std::uint32_t address) {
  if (pc_watches_.notify(address, accounting_.counts().instructions, timeline_.now())) {
    fast_forward_.forget();
  }
}

bool Cpu::Impl::attend(std::uint32_t address) {
  timeline_.run_due();
  if (timeline_.now() >= run_.limit()) {
    run_.stop_before(address, StopReason::TimeLimit, "the time limit was reached");
    return true;
  }
  if (run_.stop_requested()) {
    run_.clear_stop_request();
    run_.stop_before(address, StopReason::Requested, "a stop was requested");
    return true;
  }
  if (routing_.bus_fault()) {
    routing_.take_bus_fault(address);
    return true;
  }
  return routing_.state().any_pending_enabled() && routing_.take_pending(address);
}

bool Cpu::Impl::refuse(const BlockInfo& block, std::uint32_t address) {
  // A SEV sets the event register; a WFE ends its block, so none in this block comes before it.
  run_.sleep().event_register = run_.sleep().event_register || block.sends_event;
  if (block.opens_exclusive || block.closes_exclusive) {
    routing_.note_exclusive_monitor(block.opens_exclusive);
  }
  if (block.uses_fp && !routing_.fp_allowed()) {
    report("floating-point instruction in the block at " + hex(address) +
           " while CPACR denies access to the FPU (UsageFault NOCP): enable CP10 and CP11 first");
    routing_.raise(kExceptionUsageFault, fault_status::kNoCp, 0, address);
    return true;
  }
  if (block.uses_fp) {
    checks_.before_fp_block(block, address);
    routing_.before_fp_block();
  }
  if (block.branches_to_self) {
    if (std::optional<std::string> detail = routing_.spin_lockup(address)) {
      run_.lock_up(address, std::move(*detail));
      return true;
    }
  }
  return false;
}

// The loop from here repeats unchanged, `iteration` instructions a turn, until an event or the
// run's end: run its turns that end before then by counting them. The turn ending just before
// is run for real, so every block that would have attended to something still does.
void Cpu::Impl::skip_iterations(const LoopFastForward::Turn& turn, const BlockInfo& block) {
  const Cycles until = skip_bound();
  if (timeline_.now() + 1 >= until) {
    return;  // the wait before this block reached the event already
  }
  const std::uint64_t turns = std::min((until - 1 - timeline_.now()) / turn.cycles,
                                       instructions_to_skip(block) / turn.instructions);
  timeline_.advance(turns * turn.cycles);
  accounting_.count_fast_forwarded(turns * turn.instructions);
  fast_forward_.skipped(turns * turn.instructions, turns * turn.cycles);
}

// A counting loop's turns up to the next event are skipped (counting_loop_skip.h); the turn
// after them runs for real, as this block.
void Cpu::Impl::skip_counting_turns(std::uint32_t address, const BlockInfo& block,
                                    std::uint32_t size) {
  const CountingLoopSkip::Skipped skipped = counting_loops_.before_turn(
      address, size,
      {accounting_.counts().instructions, timeline_.now(), accounting_.flash().misses()},
      skip_bound(), instructions_to_skip(block));
  if (skipped.no_loop) {
    block.refused_loop_size = static_cast<std::uint16_t>(size);
  }
  if (skipped.instructions != 0) {
    timeline_.advance(skipped.cycles);
    accounting_.count_skipped(skipped.instructions);
    fast_forward_.forget();
  }
}

std::uint32_t Cpu::Impl::loop_size(std::uint32_t address, const BlockInfo& block) const {
  const BlockInfo* previous = accounting_.previous();
  const std::uint32_t back = accounting_.last_block_end() - address;  // huge after a jump forward
  std::uint32_t size = 0;
  if (previous == &block) {
    size = block.size;
  } else if (back - 1 < kLongestLoop && back > block.size && previous->exit != BranchKind::None) {
    size = back;
  } else {
    return 0;
  }
  if (size == block.refused_loop_size) {
    return 0;
  }
  for (std::uint32_t at = address + 2; pc_watches_.any() && at < address + size; at += 2) {
    if (pc_watches_.may_be_watched(at)) {
      return 0;
    }
  }
  return size;
}

bool Cpu::Impl::may_skip_turns(std::uint32_t address, std::uint32_t size) const {
  if (!stops_.active()) {
    return true;
  }
  if (stops_.stepping() || accounting_.open_block() || stops_.watching()) {
    return false;
  }
  return !stops_.first_breakpoint(address, address + size);
}

std::uint32_t Cpu::Impl::resume_pc() const {
  return pc() | ((core_.reg(UC_ARM_REG_XPSR) & kThumb) != 0 ? 1U : 0U);
}

Cpu::Cpu(Timeline& timeline, Diagnostics& diagnostics)
    : impl_(std::make_unique<Impl>(timeline, diagnostics)) {}
Cpu::~Cpu() = default;

void Cpu::load_flash(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  impl_->load_flash(offset, bytes);
}
void Cpu::attach(Peripheral& peripheral, const BusSlot& slot) {
  impl_->memory_.attach(peripheral, slot);
}
void Cpu::set_clock_tree(const ClockTree& clocks) {
  impl_->memory_.set_clock_tree(clocks);
}
void Cpu::reset() {
  impl_->reset();
}
void Cpu::system_reset() {
  impl_->system_reset();
}
void Cpu::request_system_reset() {
  impl_->run_.request(RunControl::Request::SystemReset);
}
RunOutcome Cpu::run_until(Cycles limit) {
  return impl_->run_until(limit);
}
RunOutcome Cpu::run_to_instruction(std::uint64_t count, Cycles limit) {
  impl_->run_.set_instruction_limit(count);
  RunOutcome outcome = impl_->run_until(limit);
  impl_->run_.set_instruction_limit(RunControl::kNoInstructionLimit);
  return outcome;
}
RunOutcome Cpu::step(std::uint64_t instructions, Cycles limit) {
  return impl_->step(instructions, limit);
}
void Cpu::request_stop() {
  impl_->run_.request_stop();
}
DebugStops& Cpu::debug_stops() {
  return impl_->stops_;
}
PcWatches& Cpu::pc_watches() {
  return impl_->pc_watches_;
}
const CoreCounts& Cpu::counts() const {
  return impl_->accounting_.counts();
}
FlashAccelerator& Cpu::flash_accelerator() {
  return impl_->accounting_.flash();
}
BusMaster& Cpu::bus_master() {
  return impl_->memory_;
}
void Cpu::set_fast_forward(bool on) {
  impl_->fast_forward_.set_enabled(on);
}
void Cpu::set_skip_counting_loops(bool on) {
  impl_->counting_loops_.set_enabled(on);
}
void Cpu::set_timing(Timing timing) {
  impl_->accounting_.set_cycle_timing(timing == Timing::CoreCycles);
}
std::uint32_t Cpu::read_register(CoreRegister reg) const {
  return impl_->core_.reg(Impl::engine_register(reg));
}
void Cpu::write_register(CoreRegister reg, std::uint32_t value) {
  impl_->write_register(reg, value);
}
std::uint32_t Cpu::pc() const {
  return impl_->pc();
}
std::uint32_t Cpu::read_u32(std::uint32_t address) const {
  return impl_->read_u32(address);
}
bool Cpu::debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  return impl_->debug_write(address, bytes);
}
void Cpu::set_irq_line(int irq, bool high) {
  if (irq < 0 || irq >= ExceptionState::kIrqCount) {
    throw std::out_of_range("IRQ " + std::to_string(irq) +
                            " does not exist on the STM32F401: device interrupts are 0 to 84");
  }
  impl_->routing_.state().set_line(16 + irq, high);
}
void Cpu::add_exception_listener(std::function<void(const ExceptionEvent&)> listener) {
  impl_->routing_.add_listener(std::move(listener));
}
void Cpu::add_system_reset_listener(std::function<void()> listener) {
  impl_->system_reset_listeners_.push_back(std::move(listener));
}

}  // namespace quarvel::sim
