// The exception model of the NVIC and SCB: pending, active and enabled state of every exception,
// their priorities with grouping, and the decisions built on them (what is taken next, whether
// it can pre-empt, where a fault goes). Exception numbers as the architecture counts them.
#ifndef QUARVEL_SIM_CORE_EXCEPTION_STATE_H
#define QUARVEL_SIM_CORE_EXCEPTION_STATE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quarvel::sim {

// The core's priority-boosting registers, read from the processor when a decision needs them.
struct PriorityMasks {
  bool primask = false;
  bool faultmask = false;
  std::uint8_t basepri = 0;
};

// "HardFault", "SysTick", "IRQ 38", ...
std::string exception_name(int number);

class ExceptionState {
 public:
  static constexpr int kIrqCount = 85;                            // device interrupts 0..84
  static constexpr int kCount = 16 + kIrqCount;                   // exception numbers 0..100
  static constexpr int kThreadPriority = 256;                     // below every exception
  static constexpr std::uint8_t kImplementedPriorityBits = 0xF0;  // four bits per priority

  void reset();

  void set_pending(int number);
  // A device interrupt whose request line is high and that is not active stays pending.
  void clear_pending(int number);
  // A device interrupt's request line, a level: while it is high the interrupt is pending
  // whenever it is not active, so its handler is entered again after it returns for as long as
  // the peripheral holds the request.
  void set_line(int number, bool high);
  bool line(int number) const { return line_[number]; }
  bool pending(int number) const { return pending_[number]; }
  // Pending and enabled: only such an exception can ever be taken. A pending interrupt that is
  // not enabled (a button's line nobody services) must not cost the core anything.
  bool any_pending_enabled() const { return pending_enabled_count_ != 0; }

  void set_active(int number, bool active);
  bool active(int number) const { return active_[number]; }
  int active_count() const { return active_count_; }

  // Device interrupts by NVIC set-enable bit; MemManage, BusFault and UsageFault by their SHCSR
  // enable bits; every other exception is always enabled.
  void set_enabled(int number, bool enabled);
  bool enabled(int number) const;

  void set_priority(int number, std::uint8_t value);  // configurable exceptions only
  std::uint8_t priority_byte(int number) const { return priority_[number]; }
  void set_priority_group(unsigned group) { priority_group_ = group & 7U; }
  unsigned priority_group() const { return priority_group_; }

  // Reset -3, NMI -2, HardFault -1, otherwise the priority byte.
  int priority(int number) const;
  // The pre-emption part of priority(): the sub-priority bits masked off.
  int group_priority(int number) const;
  // The priority the processor runs at: the most urgent active exception, boosted by the masks.
  int execution_priority(const PriorityMasks& masks) const;

  // The enabled pending exception the processor would take next (by group priority, then
  // sub-priority, then number), whether or not it can pre-empt yet.
  std::optional<int> next_pending() const;
  bool can_preempt(int number, const PriorityMasks& masks) const {
    return group_priority(number) < execution_priority(masks);
  }

  // Where a synchronous fault of `number` (MemManage, BusFault, UsageFault, SVCall, HardFault,
  // DebugMonitor) is handled: itself when enabled and urgent enough, else HardFault (escalated),
  // or nothing when even HardFault cannot run (lockup).
  std::optional<int> route_fault(int number, const PriorityMasks& masks) const;

 private:
  int masked_group(int value) const;

  std::array<bool, kCount> pending_{};
  std::array<bool, kCount> active_{};
  std::array<bool, kCount> line_{};
  std::array<bool, kCount> enabled_{};
  std::array<std::uint8_t, kCount> priority_{};
  unsigned priority_group_ = 0;
  int pending_enabled_count_ = 0;
  int active_count_ = 0;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_EXCEPTION_STATE_H
