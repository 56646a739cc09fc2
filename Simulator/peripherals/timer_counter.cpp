/*
 * Works out how far a counter is from its next boundary, so that a caller can jump there in one
 * go. The functions are pure: next_stretch gives the run ahead and the state at its end, and that
 * run bounds the steps that steps_to_value may return and after_steps may be given.
 */
#include "peripherals/timer_counter.h"

namespace quarvel::sim {

CounterState normalised(CounterState state, const CounterLimits& limits) {
  if (limits.centre && state.down && state.count == 0) {
    state.down = false;
  }
  return state;
}

std::optional<Stretch> next_stretch(CounterState state, const CounterLimits& limits) {
  if (limits.arr == 0) {
    return std::nullopt;
  }
  state = normalised(state, limits);
  const std::uint64_t count = state.count;
  if (state.down) {
    if (limits.centre) {
      return Stretch{count, Boundary::Underflow, {0, false}};
    }
    return Stretch{count + 1, Boundary::Underflow, {limits.arr, true}};
  }
  // Centre-aligned counting turns on reaching ARR, edge-aligned counting one step after it. With
  // ARR 9 and count 7, the first takes 2 steps (8, 9) and the second 3 (8, 9, 0).
  const std::uint64_t last_before_boundary = limits.centre ? limits.arr - 1ULL : limits.arr;
  if (count > last_before_boundary) {
    return Stretch{limits.top - count + 1, Boundary::RollOver, {0, false}};
  }
  if (limits.centre) {
    return Stretch{limits.arr - count, Boundary::Overflow, {limits.arr, true}};
  }
  return Stretch{limits.arr - count + 1, Boundary::Overflow, {0, false}};
}

std::optional<std::uint64_t> steps_to_value(CounterState state, const Stretch& stretch,
                                            std::uint32_t value) {
  // This wraps when the value lies behind the counter; the `ahead` test rejects that case before
  // the distance is used.
  const std::uint64_t distance =
      state.down ? std::uint64_t{state.count} - value : std::uint64_t{value} - state.count;
  const bool ahead = state.down ? value < state.count : value > state.count;
  if (!ahead || distance >= stretch.steps) {
    return std::nullopt;
  }
  return distance;
}

CounterState after_steps(CounterState state, std::uint64_t steps) {
  const auto n = static_cast<std::uint32_t>(steps);
  return {state.down ? state.count - n : state.count + n, state.down};
}

}  // namespace quarvel::sim
