#include "core/loop_fast_forward.h"

namespace quarvel::sim {
namespace {

// PRIMASK, FAULTMASK, BASEPRI and CONTROL change only by instructions marked as side effects,
// or by exception entry and return, which end the watch; FPSCR is read with the FP registers.
constexpr std::array<int, 16> kCoreIds = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR};

template <std::size_t N>
std::array<std::uint32_t, N> read_registers(const UnicornCore& core, std::array<int, N> ids) {
  std::array<std::uint32_t, N> values{};
  std::array<void*, N> slots{};
  for (std::size_t i = 0; i < N; ++i) {
    slots[i] = &values[i];
  }
  UnicornCore::check(uc_reg_read_batch(core.engine(), ids.data(), slots.data(), N),
                     "read the registers of a polling loop");
  return values;
}

}  // namespace

LoopFastForward::Turn LoopFastForward::visit(std::uint32_t address, const BlockInfo& block,
                                             const Progress& progress, const DeviceReads& reads) {
  const std::uint64_t retired = progress.retired;
  const bool in_window = watching_ && retired - head_.retired <= kLongestIteration;
  if (in_window && address != head_.address && !events_ran_) {
    watch(block, retired);  // another device read inside the loop being watched
    return {};
  }
  const bool same_head = in_window && address == head_.address;
  const CoreState core = same_head ? read_core(written_, head_.core) : read_core();
  std::optional<FpState> fp;
  if (uses_fp_ || block.uses_fp) {
    fp = read_fp();
  }
  Turn turn;
  const bool all_repeatable =
      reads.all - head_.reads.all == reads.repeatable - head_.reads.repeatable;
  if (same_head && retired > head_.retired && all_repeatable && core == head_.core &&
      (!uses_fp_ || (head_.fp && fp == head_.fp)) &&
      progress.timing_changes == head_.timing_changes &&
      (!events_ran_ || (!read_before_events_ && memory_.one_logged_read_unchanged()))) {
    turn = {retired - head_.retired, progress.cycle - head_.cycle};
  }
  events_ran_ = false;
  read_before_events_ = false;
  memory_.clear_read_log();
  head_ = {address, retired, progress.cycle, progress.timing_changes, reads, core, fp};
  uses_fp_ = block.uses_fp;
  written_ = block.registers_written;
  watching_ = !block.side_effects;
  return turn;
}

LoopFastForward::CoreState LoopFastForward::read_core() const {
  static_assert(kCoreIds.size() == kCoreRegisters);
  return read_registers(core_, kCoreIds);
}

LoopFastForward::CoreState LoopFastForward::read_core(std::uint16_t written,
                                                      const CoreState& before) const {
  CoreState values = before;
  std::array<int, kCoreRegisters> ids{};
  std::array<void*, kCoreRegisters> slots{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < kCoreRegisters; ++i) {
    if (i == kCoreRegisters - 1 || ((written >> i) & 1U) != 0) {
      ids[count] = kCoreIds[i];
      slots[count] = &values[i];
      ++count;
    }
  }
  UnicornCore::check(
      uc_reg_read_batch(core_.engine(), ids.data(), slots.data(), static_cast<int>(count)),
      "read the registers of a polling loop");
  return values;
}

LoopFastForward::FpState LoopFastForward::read_fp() const {
  std::array<int, kFpRegisters> ids{};
  for (std::size_t i = 0; i + 1 < kFpRegisters; ++i) {
    ids[i] = UC_ARM_REG_S0 + static_cast<int>(i);
  }
  ids[kFpRegisters - 1] = UC_ARM_REG_FPSCR;
  return read_registers(core_, ids);
}

}  // namespace quarvel::sim
