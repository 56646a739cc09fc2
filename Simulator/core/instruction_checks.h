// What the engine does not check in the instructions it runs: alignment and division by zero
// (ARMv7-M A3.2.1, B3.2.8), and CONTROL.FPCA with FPCCR.ASPEN clear. A block's accesses are
// checked with the registers at its start where those give their addresses (start_values.h);
// the engine runs up to any other, or to a faulting one, and it is checked there (a checked
// run). An FP block with ASPEN clear has FPCA put back after it, as the chip leaves it.
#ifndef QUARVEL_SIM_CORE_INSTRUCTION_CHECKS_H
#define QUARVEL_SIM_CORE_INSTRUCTION_CHECKS_H

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/block_sites.h"
#include "core/diagnostics.h"
#include "core/system_control.h"
#include "core/unicorn.h"

namespace quarvel::sim {

class MemoryMap;

class InstructionChecks {
 public:
  InstructionChecks(UnicornCore& core, const SystemControl& system_control, const MemoryMap& memory,
                    BlockSitesCache& sites, Diagnostics& diagnostics);
  InstructionChecks(const InstructionChecks&) = delete;
  InstructionChecks& operator=(const InstructionChecks&) = delete;

  // Whether a block must be checked before it runs.
  bool may_fault(const BlockInfo& block) const {
    const SystemControl::Traps traps = system_control_.traps();
    return block.aligned_access || traps.unaligned || traps.divide_by_zero;
  }
  // The common case, with no trap enabled: every access that must be aligned has its address
  // from the registers at the block's start, and each is aligned.
  bool aligned_as_started(const BlockSites& entry) const {
    const SystemControl::Traps traps = system_control_.traps();
    if (traps.unaligned || traps.divide_by_zero || !entry.all_known_at_start) {
      return false;
    }
    const auto reg = [this](unsigned r) { return register_value(r); };
    return std::all_of(entry.always_aligned.begin(), entry.always_aligned.end(),
                       [&](std::uint16_t i) {
                         const AccessSite& site = entry.sites[i];
                         return site.start_address.value_with(reg) % site.always_aligned == 0;
                       });
  }
  // Before the block at `start` runs: the first instruction that must be checked with the
  // registers at it (its address or divisor not followed from the start, or found faulting
  // from it), from offset `from` on. find_known_fault first, once a block.
  void find_known_fault(std::uint32_t start, const BlockInfo& block, bool cycle_timing);
  std::optional<std::uint32_t> next_check(std::uint32_t start, const BlockInfo& block,
                                          bool cycle_timing, std::uint32_t from) const;
  // The UsageFault status (UNALIGNED, DIVBYZERO) the instruction at `address` takes with the
  // registers as they are; 0: none.
  std::uint32_t instruction_fault(std::uint32_t address) const;
  // Reports the fault `cfsr` of the instruction at `address`.
  void report_fault(std::uint32_t address, std::uint32_t cfsr);

  // A block run up to an instruction to check: the engine stops at `until` (its translation of
  // the block ends there), the block counted as a whole as in a run without the stop.
  struct CheckedRun {
    const BlockInfo* block;  // the whole block (the engine reports the part it runs)
    std::uint32_t start;
    std::uint32_t until;
  };
  std::optional<CheckedRun>& checked_run() { return checked_; }
  const std::optional<CheckedRun>& checked_run() const { return checked_; }

  // FPCCR.ASPEN = 0: CONTROL.FPCA as it was before an FP block is put back after it (the
  // engine sets it on every FP instruction); a block that writes CONTROL keeps what it wrote.
  void before_fp_block(const BlockInfo& block, std::uint32_t address);
  bool fpca_to_restore() const { return fpca_before_.has_value(); }
  void restore_fpca();

 private:
  bool needs_check(const AccessSite& site) const;
  bool misaligned(const AccessSite& site, std::uint32_t address) const;
  bool conditional_fault(std::uint32_t offset) const {
    return std::find(conditional_faults_.begin(), conditional_faults_.end(), offset) !=
           conditional_faults_.end();
  }
  // The instruction at the PC passes its IT block's condition, or is in none (EPSR.IT, APSR).
  bool passes_it_condition() const;
  std::uint32_t register_value(unsigned r) const { return core_.reg(kCoreRegisterIds[r]); }

  UnicornCore& core_;
  const SystemControl& system_control_;
  const MemoryMap& memory_;
  BlockSitesCache& sites_;
  Diagnostics& diagnostics_;
  std::optional<std::uint32_t> known_fault_at_;  // in the running block (find_known_fault)
  // Its accesses and divides in IT blocks that the registers at its start show faulting if they
  // run: checked at each instruction, where its condition shows whether it does.
  std::vector<std::uint32_t> conditional_faults_;
  std::optional<CheckedRun> checked_;
  std::optional<std::uint32_t> fpca_before_;
  bool reported_control_read_ = false;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_INSTRUCTION_CHECKS_H
