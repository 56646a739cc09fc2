// A timer's counter between two of its events, as RM0368 describes the counting modes (TIM1
// 12.3.2, TIM2 to TIM5 13.3.2): upcounting from 0 to ARR then an overflow back to 0, downcounting
// from ARR to 0 then an underflow back to ARR, centre-aligned from 0 up to ARR (an overflow at
// ARR) and back down to 0 (an underflow at 0). A counter above ARR while counting up runs to its
// top and rolls over to 0 with no event. With ARR 0 the counter is blocked.
//
// A stretch is the run of counter steps up to the next boundary (an overflow, an underflow or a
// roll-over); its intermediate values are the ones the counter takes before it.
#ifndef QUARVEL_SIM_PERIPHERALS_TIMER_COUNTER_H
#define QUARVEL_SIM_PERIPHERALS_TIMER_COUNTER_H

#include <cstdint>
#include <optional>

namespace quarvel::sim {

struct CounterState {
  std::uint32_t count = 0;
  bool down = false;
  bool operator==(const CounterState&) const = default;
};

struct CounterLimits {
  std::uint32_t arr;
  std::uint32_t top;  // 0xFFFF or, for TIM2 and TIM5, 0xFFFFFFFF
  bool centre;
};

enum class Boundary { Overflow, Underflow, RollOver };

struct Stretch {
  std::uint64_t steps;  // counter steps to the boundary, at least 1
  Boundary boundary;
  CounterState after;  // the counter at the boundary
};

// Centre-aligned at 0 counting down has just underflowed: it counts up from there.
CounterState normalised(CounterState state, const CounterLimits& limits);
// The stretch from `state`; none while the counter is blocked (ARR 0).
std::optional<Stretch> next_stretch(CounterState state, const CounterLimits& limits);
// The step of `stretch` from `state` at which the counter takes `value` before its boundary.
std::optional<std::uint64_t> steps_to_value(CounterState state, const Stretch& stretch,
                                            std::uint32_t value);
// The counter `steps` steps into `stretch` from `state` (fewer steps than the stretch has).
CounterState after_steps(CounterState state, std::uint64_t steps);

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_PERIPHERALS_TIMER_COUNTER_H
