#include "core/exception_state.h"

#include <algorithm>
#include <tuple>

#include "core/cpu.h"

namespace quarvel::sim {
namespace {

bool has_enable_bit(int number) {
  return number >= 16 || number == kExceptionMemManage || number == kExceptionBusFault ||
         number == kExceptionUsageFault;
}

}  // namespace

std::string exception_name(int number) {
  switch (number) {
    case kExceptionReset:
      return "Reset";
    case kExceptionNmi:
      return "NMI";
    case kExceptionHardFault:
      return "HardFault";
    case kExceptionMemManage:
      return "MemManage";
    case kExceptionBusFault:
      return "BusFault";
    case kExceptionUsageFault:
      return "UsageFault";
    case kExceptionSvc:
      return "SVCall";
    case kExceptionDebugMonitor:
      return "DebugMonitor";
    case kExceptionPendSv:
      return "PendSV";
    case kExceptionSysTick:
      return "SysTick";
    default:
      return number >= 16 ? "IRQ " + std::to_string(number - 16)
                          : "exception " + std::to_string(number);
  }
}

void ExceptionState::reset() {
  *this = ExceptionState{};
}

void ExceptionState::set_pending(int number) {
  if (!pending_[number] && enabled(number)) {
    ++pending_enabled_count_;
  }
  pending_[number] = true;
}

void ExceptionState::clear_pending(int number) {
  if (line_[number] && !active_[number]) {
    return;
  }
  if (pending_[number] && enabled(number)) {
    --pending_enabled_count_;
  }
  pending_[number] = false;
}

void ExceptionState::set_active(int number, bool active) {
  if (active_[number] != active) {
    active_count_ += active ? 1 : -1;
  }
  active_[number] = active;
  if (!active && line_[number]) {
    set_pending(number);
  }
}

void ExceptionState::set_line(int number, bool high) {
  line_[number] = high;
  if (high && !active_[number]) {
    set_pending(number);
  }
}

void ExceptionState::set_enabled(int number, bool enabled) {
  if (!has_enable_bit(number) || enabled_[number] == enabled) {
    return;
  }
  if (pending_[number]) {
    pending_enabled_count_ += enabled ? 1 : -1;
  }
  enabled_[number] = enabled;
}

bool ExceptionState::enabled(int number) const {
  return !has_enable_bit(number) || enabled_[number];
}

void ExceptionState::set_priority(int number, std::uint8_t value) {
  if (number > kExceptionHardFault) {
    priority_[number] = value & kImplementedPriorityBits;
  }
}

int ExceptionState::priority(int number) const {
  switch (number) {
    case kExceptionReset:
      return -3;
    case kExceptionNmi:
      return -2;
    case kExceptionHardFault:
      return -1;
    default:
      return priority_[number];
  }
}

int ExceptionState::masked_group(int value) const {
  const int group_mask = (0xFF << (priority_group_ + 1)) & 0xFF;
  return value & group_mask;
}

int ExceptionState::group_priority(int number) const {
  const int value = priority(number);
  return value < 0 ? value : masked_group(value);
}

int ExceptionState::execution_priority(const PriorityMasks& masks) const {
  int running = kThreadPriority;
  if (active_count_ != 0) {
    for (int number = 1; number < kCount; ++number) {
      if (active_[number]) {
        running = std::min(running, group_priority(number));
      }
    }
  }
  const int basepri = masks.basepri & kImplementedPriorityBits;
  if (basepri != 0) {
    running = std::min(running, masked_group(basepri));
  }
  if (masks.primask) {
    running = std::min(running, 0);
  }
  if (masks.faultmask) {
    running = std::min(running, -1);
  }
  return running;
}

std::optional<int> ExceptionState::next_pending() const {
  std::optional<int> best;
  for (int number = 1; number < kCount && pending_enabled_count_ != 0; ++number) {
    if (!pending_[number] || !enabled(number)) {
      continue;
    }
    if (!best || std::tuple(group_priority(number), priority(number)) <
                     std::tuple(group_priority(*best), priority(*best))) {
      best = number;
    }
  }
  return best;
}

std::optional<int> ExceptionState::route_fault(int number, const PriorityMasks& masks) const {
  if (number != kExceptionHardFault && enabled(number) && can_preempt(number, masks)) {
    return number;
  }
  if (can_preempt(kExceptionHardFault, masks)) {
    return kExceptionHardFault;
  }
  return std::nullopt;
}

}  // namespace quarvel::sim
