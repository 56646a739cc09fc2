/*
 * Fast-forwards a counting loop by arithmetic on its counter, leaving one turn for the core to run
 * so that registers, flags and memory end up right. Each call to before_turn compares the current
 * progress with the visit stored by the previous call, which gives the cost of one turn, then
 * takes the cached analysis, reads the counter and bound from the live core, and writes the
 * advanced counter back. At least two visits in a row to the same address are therefore needed
 * before anything is skipped.
 */
#include "core/counting_loop_skip.h"

#include <algorithm>
#include <cstring>

namespace quarvel::sim {

CountingLoopSkip::Skipped CountingLoopSkip::before_turn(std::uint32_t address, std::uint32_t size,
                                                        const Progress& progress, Cycles until,
                                                        std::uint64_t most_instructions) {
  if (!enabled_) {
    return {};
  }
  // The stored visit is replaced before any test, so a refused call still serves as the starting
  // point for measuring the next turn.
  const Visit last = last_;
  last_ = {address, progress.retired, progress.cycle, progress.timing_changes};
  if (last.address != address || last.timing_changes != progress.timing_changes) {
    return {};
  }
  const Plan& found = plan(address, size);
  const std::uint64_t instructions = found.instructions;
  const std::optional<CountingLoop>& loop = found.loop;
  if (!loop) {
    return {.no_loop = true};
  }
  // The turn just measured ran straight through the code: its instructions, once each.
  if (last.retired + instructions != progress.retired || progress.cycle + 1 >= until) {
    return {};
  }
  const Cycles turn = progress.cycle - last.cycle;
  const std::optional<Reading> now = read(*loop);
  if (!now || turn == 0) {
    return {};
  }
  // Integer division keeps the last skipped turn ending before `until`: at cycle 1000 with `until`
  // 1100 and 10 cycles a turn, 99 / 10 gives 9 turns, ending at 1090. The earlier checks keep this
  // subtraction from going below zero and the divisor from being zero.
  const std::uint64_t turns = skippable_turns(
      *loop, now->counter, now->bound,
      std::min((until - 1 - progress.cycle) / turn, most_instructions / instructions));
  if (turns == 0) {
    return {};
  }
  // Arithmetic modulo 2^32 handles downward steps: counter 10, step 0xFFFFFFFF and 3 turns give 7.
  write_counter(*loop, now->counter + static_cast<std::uint32_t>(turns) * loop->step);
  const Skipped skipped{turns * instructions, turns * turn};
  // Moves the visit past the skipped turns, as the caller does with its own counts; otherwise the
  // next visit would span more than one turn and fail the instruction check.
  last_.retired += skipped.instructions;
  last_.cycle += skipped.cycles;
  return skipped;
}

const CountingLoopSkip::Plan& CountingLoopSkip::plan(std::uint32_t address, std::uint32_t size) {
  const auto found = plans_.find(address);
  // Refusals are cached too. Only a different size triggers a new analysis here, so changed code
  // needs clear().
  if (found != plans_.end() && found->second.size == size) {
    return found->second;
  }
  const std::span<const std::uint8_t> code = memory_.memory(address, size);
  Plan& plan = plans_[address];
  plan = {size, code.empty() ? 0U : instructions_before(code, size),
          code.empty() ? std::nullopt : analyse_counting_loop(code, address)};
  return plan;
}

std::uint32_t CountingLoopSkip::slot_address(const LoopSlot& slot) const {
  return core_.reg(kCoreRegisterIds.at(slot.base)) + slot.offset;
}

std::optional<CountingLoopSkip::Reading> CountingLoopSkip::read(const CountingLoop& loop) const {
  // The slots the loop writes are SRAM, the others SRAM or flash; no two of them overlap.
  for (std::size_t i = 0; i < loop.slots.size(); ++i) {
    const LoopSlot& slot = loop.slots[i];
    const std::uint32_t at = slot_address(slot);
    if (slot.written ? !memory_.in_sram(at, slot.size) : memory_.memory(at, slot.size).empty()) {
      return std::nullopt;
    }
    for (std::size_t j = 0; j < i; ++j) {
      const std::uint32_t other = slot_address(loop.slots[j]);
      // Half-open ranges: adjacent slots pass, while any shared byte refuses the loop, since a
      // write to one slot would alter the other.
      if (at < other + loop.slots[j].size && other < at + slot.size) {
        return std::nullopt;
      }
    }
  }
  Reading reading{};
  if (loop.counter_in_memory) {
    const std::optional<std::uint32_t> counter =
        read_slot(loop, loop.counter, loop.counter_sign_extends);
    if (!counter) {
      return std::nullopt;
    }
    reading.counter = *counter;
  } else {
    reading.counter = core_.reg(kCoreRegisterIds.at(loop.counter));
  }
  switch (loop.bound.source) {
    case LoopInvariant::Source::Constant:
      reading.bound = loop.bound.offset;
      break;
    case LoopInvariant::Source::Register:
      reading.bound = core_.reg(kCoreRegisterIds.at(loop.bound.index)) + loop.bound.offset;
      break;
    case LoopInvariant::Source::Slot: {
      const std::optional<std::uint32_t> value = read_slot(loop, loop.bound.index, false);
      if (!value) {
        return std::nullopt;
      }
      reading.bound = *value + loop.bound.offset;
      break;
    }
  }
  return reading;
}

std::optional<std::uint32_t> CountingLoopSkip::read_slot(const CountingLoop& loop, std::size_t slot,
                                                         bool sign_extend) const {
  const LoopSlot& s = loop.slots.at(slot);
  const std::span<const std::uint8_t> bytes = memory_.memory(slot_address(s), s.size);
  if (bytes.empty()) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data(), s.size);  // little-endian host and target
  if (sign_extend && s.size < 4) {
    const unsigned shift = 32 - s.size * 8U;
    // The arithmetic right shift copies the sign bit down: byte 0xF0 becomes 0xF0000000, then
    // 0xFFFFFFF0.
    value = static_cast<std::uint32_t>(static_cast<std::int32_t>(value << shift) >> shift);
  }
  return value;
}

void CountingLoopSkip::write_counter(const CountingLoop& loop, std::uint32_t value) {
  if (!loop.counter_in_memory) {
    core_.set_reg(kCoreRegisterIds.at(loop.counter), value);
    return;
  }
  const LoopSlot& slot = loop.slots.at(loop.counter);
  // Stores just the low `slot.size` bytes, so a narrow counter leaves its neighbours untouched.
  UnicornCore::check(uc_mem_write(core_.engine(), slot_address(slot), &value, slot.size),
                     "write a counting loop's counter");
}

}  // namespace quarvel::sim
