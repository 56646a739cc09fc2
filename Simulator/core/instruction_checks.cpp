/*
 * Finds the instructions in a block that would take a UsageFault for misalignment or a zero
 * divisor, which the engine would run without complaint. For each block, find_known_fault()
 * evaluates addresses and divisors from the starting registers and leaves its findings in members;
 * next_check() then combines them with the sites it could not settle and gives the next offset to
 * stop at. At that stop, instruction_fault() decides from the live registers. Separately,
 * before_fp_block() and restore_fpca() bracket a floating-point block to preserve CONTROL.FPCA.
 */
#include "core/instruction_checks.h"

#include <array>

#include "core/hex.h"
#include "core/memory_map.h"

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kControlFpca = 1U << 2;

}  // namespace

InstructionChecks::InstructionChecks(UnicornCore& core, const SystemControl& system_control,
                                     const MemoryMap& memory, BlockSitesCache& sites,
                                     Diagnostics& diagnostics)
    : core_(core),
      system_control_(system_control),
      memory_(memory),
      sites_(sites),
      diagnostics_(diagnostics) {}

bool InstructionChecks::needs_check(const AccessSite& site) const {
  if (site.statically_aligned) {
    return false;  // word-aligned whatever the registers hold
  }
  // An alignment of 1 accepts every address, so only larger values call for a check.
  const bool always = site.always_aligned > 1;
  return always || (system_control_.traps().unaligned && site.trap_aligned > 1);
}

bool InstructionChecks::misaligned(const AccessSite& site, std::uint32_t address) const {
  // The stricter requirement wins: with always_aligned 1 and trap_aligned 4, address 0x20000002
  // leaves remainder 2 and is misaligned with the trap on, but passes with it off, when the
  // divisor is 1.
  const unsigned alignment = std::max<unsigned>(
      site.always_aligned, system_control_.traps().unaligned ? site.trap_aligned : 1U);
  return address % alignment != 0;
}

void InstructionChecks::find_known_fault(std::uint32_t start, const BlockInfo& block,
                                         bool cycle_timing) {
  // Findings of the previous block must go first, since offsets are relative to the block's start.
  known_fault_at_.reset();
  conditional_faults_.clear();
  std::array<std::uint32_t, 16> regs{};
  std::uint16_t read = 0;
  // Reads a register from the engine at first use and marks its bit in `read` (r3 sets 0x8), so
  // sites sharing a base register cost one read.
  const RegisterReader at_start = [&](unsigned r) {
    if ((read >> r & 1U) == 0) {
      regs[r] = register_value(r);
      read = static_cast<std::uint16_t>(read | 1U << r);
    }
    return regs[r];
  };
  for (const AccessSite& site : sites_.of(start, block, cycle_timing).sites) {
    if (site.known_at_start && needs_check(site) &&
        misaligned(site, site.start_address.evaluate(at_start))) {
      if (site.conditional) {
        conditional_faults_.push_back(site.offset);  // whether it runs shows only at it
        continue;
      }
      // Execution cannot get past an unconditional fault, so later sites need no look.
      known_fault_at_ = site.offset;
      break;
    }
  }
  if (system_control_.traps().divide_by_zero && block.divide_count > 0) {
    for (const DivideAt& divide :
         divides_in(memory_.memory(start, block.size), start, sites_.flash_literal())) {
      // A divide behind the known fault is never reached; one before it replaces it as the first
      // fault.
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

std::optional<std::uint32_t> InstructionChecks::next_check(std::uint32_t start,
                                                           const BlockInfo& block,
                                                           bool cycle_timing,
                                                           std::uint32_t from) const {
  std::optional<std::uint32_t> found;
  // With `from` past the known fault, that fault no longer counts.
  if (known_fault_at_ && *known_fault_at_ >= from) {
    found = known_fault_at_;
  }
  // Keeps the lowest offset across the three sources: with a known fault at 8 and an unresolved
  // access at 4, the result is 4, and a later call from 6 gives 8.
  const auto earlier = [&found](std::uint32_t offset) { return !found || offset < *found; };
  for (const AccessSite& site : sites_.of(start, block, cycle_timing).sites) {
    // A site resolved at the start and found aligned needs no stop.
    const bool at_it = !site.known_at_start || conditional_fault(site.offset);
    if (site.offset >= from && earlier(site.offset) && needs_check(site) && at_it) {
      found = site.offset;
      break;
    }
  }
  if (system_control_.traps().divide_by_zero && block.divide_count > 0) {
    for (const DivideAt& divide :
         divides_in(memory_.memory(start, block.size), start, sites_.flash_literal())) {
      const bool at_it = !divide.divisor_at_start.exact || conditional_fault(divide.offset);
      if (divide.offset >= from && earlier(divide.offset) && at_it) {
        found = divide.offset;
        break;
      }
    }
  }
  return found;
}

std::uint32_t InstructionChecks::instruction_fault(std::uint32_t address) const {
  std::span<const std::uint8_t> code = memory_.memory(address, 4);
  // Retried with two bytes, enough for a 16-bit instruction where four cannot be had.
  if (code.empty()) {
    code = memory_.memory(address, 2);
  }
  const std::vector<AccessSite> sites = access_sites(code, address);
  // Four bytes may hold two 16-bit instructions, so offset 0 keeps the second one out. The IT
  // condition is tested because a skipped instruction makes no access and cannot fault.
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

bool InstructionChecks::passes_it_condition() const {
  const std::uint32_t xpsr = core_.reg(UC_ARM_REG_XPSR);
  // Joins the split IT field: xPSR bits 15:10 become bits 7:2, and bits 26:25 become bits 1:0. The
  // low four bits are zero outside an IT block.
  const std::uint32_t it = ((xpsr >> 8) & 0xFCU) | ((xpsr >> 25) & 3U);
  if ((it & 0xFU) == 0) {
    return true;  // not in an IT block
  }
  // The upper four bits are the current instruction's condition. In an ITE EQ block, the first
  // instruction has 0x0C, condition 0 (EQ), and the second 0x18, condition 1 (NE).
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
  // Odd conditions negate the even one before them, as NE does EQ; 0xF is exempt and passes.
  return (cond & 1U) != 0 && cond != 0xFU ? !holds : holds;
}

// Expects a nonzero status from instruction_fault(): whatever is not kUnaligned is worded as a
// division by zero.
void InstructionChecks::report_fault(std::uint32_t address, std::uint32_t cfsr) {
  diagnostics_.report(
      "core", cfsr == fault_status::kUnaligned
                  ? "unaligned access by the instruction at " + hex(address) +
                        ", which the architecture requires aligned, is a UsageFault (UNALIGNED)"
                  : "division by zero at " + hex(address) +
                        " while CCR.DIV_0_TRP is set is a UsageFault (DIVBYZERO)");
}

void InstructionChecks::before_fp_block(const BlockInfo& block, std::uint32_t address) {
  if (system_control_.fp_preserved() || block.writes_control) {
    return;
  }
  // A saved 0 is still a value, so fpca_to_restore() holds even when the bit was clear.
  fpca_before_ = core_.reg(UC_ARM_REG_CONTROL) & kControlFpca;  // the engine sets it anyway
  if (block.reads_control_after_fp && !reported_control_read_) {
    reported_control_read_ = true;
    diagnostics_.report(
        "core", "the block at " + hex(address) +
                    " reads CONTROL after a floating-point instruction while FPCCR.ASPEN is "
                    "clear: the read sees FPCA set, where the chip leaves it as it was (not "
                    "modelled); read CONTROL in a block of its own");
  }
}

// Call only while fpca_to_restore() is true, as the saved bit is dereferenced unchecked. CONTROL
// is read afresh so that its other bits keep their present values.
void InstructionChecks::restore_fpca() {
  const std::uint32_t control = core_.reg(UC_ARM_REG_CONTROL);
  core_.set_reg(UC_ARM_REG_CONTROL, (control & ~kControlFpca) | *fpca_before_);
  fpca_before_.reset();
}

}  // namespace quarvel::sim
