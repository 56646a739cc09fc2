// Alignment and division by zero as the run loop checks them (instruction_checks.h): before a
// block, with the registers at its start, and at an instruction the engine is stopped at.
#include "core/cpu_impl.h"

namespace quarvel::sim {

// True when the block does not run now: its first instruction faulted, or the engine steps up
// to an instruction to check.
bool Cpu::Impl::check_block_before(const BlockInfo& block, std::uint32_t address) {
  const bool timed = accounting_.cycle_timing();
  if (checks_.aligned_as_started(sites_.of(address, block, timed))) {
    return false;  // the common case: every access aligned, as the block starts
  }
  checks_.find_known_fault(address, block, timed);
  std::optional<std::uint32_t> at = checks_.next_check(address, block, timed, 0);
  if (at && *at == 0) {
    if (const std::uint32_t cfsr = checks_.instruction_fault(address)) {
      raise_instruction_fault(address, cfsr);
      return true;
    }
    at = checks_.next_check(address, block, timed, 1);
  }
  if (!at) {
    return false;
  }
  checks_.checked_run() = InstructionChecks::CheckedRun{&block, address, address + *at};
  memory_.forget_translations(address, block.size);  // translated again, to end at the check
  run_.resume_at(address);
  run_.request(RunControl::Request::Restart);
  return true;
}

bool Cpu::Impl::continue_checked_block(std::uint32_t address, std::uint32_t size) {
  const std::optional<InstructionChecks::CheckedRun>& checked = checks_.checked_run();
  if (!checked || address + size != checked->until) {
    return false;
  }
  if (!accounting_.open_block()) {  // the first part: the block is counted now, as a whole
    fast_forward_.forget();
    arrive(address, *checked->block);
    accounting_.begin_block(address, *checked->block, true);
  }
  return true;
}

// The engine stopped at the instruction to check: it is checked with the registers at it, then
// the block runs on, to the next one or to its end.
void Cpu::Impl::after_checked_part() {
  const std::uint32_t at = pc();
  accounting_.count_open_block(at);
  std::optional<InstructionChecks::CheckedRun>& checked = checks_.checked_run();
  const std::uint32_t start = checked->start;
  const BlockInfo& block = *checked->block;
  if (const std::uint32_t cfsr = checks_.instruction_fault(at)) {
    accounting_.end_block_before(start, block, at - start,
                                 accounting_.cycle_of(start, block, at - start));
    checked.reset();
    raise_instruction_fault(at, cfsr);
    return;
  }
  const std::optional<std::uint32_t> next =
      checks_.next_check(start, block, accounting_.cycle_timing(), at - start + 1);
  if (next) {
    checked->until = start + *next;
    memory_.forget_translations(at, start + block.size - at);  // to end at the next
  } else {
    checked.reset();
  }
}

bool Cpu::Impl::check_before_step() {
  const std::uint32_t at = pc();
  const std::uint32_t cfsr = checks_.instruction_fault(at);
  if (cfsr == 0) {
    return false;
  }
  if (const std::optional<BlockAccounting::OpenBlock> open = accounting_.open_block();
      open && at >= open->start && at < open->start + open->block->size) {
    accounting_.end_block_before(open->start, *open->block, at - open->start,
                                 accounting_.cycle_of(open->start, *open->block, at - open->start));
  }
  raise_instruction_fault(at, cfsr);
  return true;
}

void Cpu::Impl::raise_instruction_fault(std::uint32_t address, std::uint32_t cfsr) {
  checks_.report_fault(address, cfsr);
  routing_.raise(kExceptionUsageFault, cfsr, 0, address);
}

}  // namespace quarvel::sim
