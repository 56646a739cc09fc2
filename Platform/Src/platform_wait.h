// Polling with a time limit in ticks, shared by every platform operation that waits on a flag.
#ifndef QUARVEL_PLATFORM_WAIT_H
#define QUARVEL_PLATFORM_WAIT_H

#include <cstdint>

#include "stm32f4xx_hal.h"

enum class Poll { pending, done, failed };
enum class WaitResult { done, failed, timed_out };

// Polls until `poll` reports done or failed, or more than `timeout` ticks have passed since
// `tickstart`. The tick is read before each poll, so a poll that comes late (after an
// interrupt) still counts: the wait only times out if the condition was still pending after
// the limit had passed. HAL_MAX_DELAY never expires.
template <typename PollFn>
WaitResult wait_until(PollFn poll, std::uint32_t tickstart, std::uint32_t timeout) {
  for (;;) {
    const std::uint32_t elapsed = HAL_GetTick() - tickstart;
    const Poll state = poll();
    if (state == Poll::done) {
      return WaitResult::done;
    }
    if (state == Poll::failed) {
      return WaitResult::failed;
    }
    if (elapsed > timeout) {
      return WaitResult::timed_out;
    }
  }
}

// Waits until the bits of `mask` in `reg` equal `expected`; false on time-out.
inline bool wait_for_bits(const volatile std::uint32_t& reg, std::uint32_t mask,
                          std::uint32_t expected, std::uint32_t tickstart, std::uint32_t timeout) {
  const auto poll = [&reg, mask, expected] {
    return (reg & mask) == expected ? Poll::done : Poll::pending;
  };
  return wait_until(poll, tickstart, timeout) == WaitResult::done;
}

#endif  // QUARVEL_PLATFORM_WAIT_H
