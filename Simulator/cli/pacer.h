// Paces a run against the wall clock: N times real time, or as fast as the host can. Pacing
// decides only when the board runs, never what virtual time shows, so the traces stay the same.
#ifndef QUARVEL_BOARD_CLI_PACER_H
#define QUARVEL_BOARD_CLI_PACER_H

#include <ctime>
#include <optional>

#include "core/timeline.h"

namespace quarvel::cli {

// The range --speed accepts, bounded so that every virtual time maps to a wall-clock deadline.
constexpr double kMinSpeed = 0.001;
constexpr double kMaxSpeed = 1'000'000.0;
constexpr const char* kSpeedRangeText = "from 0.001 to 1000000";

class Pacer {
 public:
  // Starts the wall clock at virtual time `start`; `speed` none runs unpaced.
  Pacer(std::optional<double> speed, sim::Picoseconds start);

  // Sleeps until the wall clock reaches the start plus the virtual time run since `start`
  // divided by the speed. A caught signal (Ctrl-C) cuts the sleep short, so that a slow run
  // still stops at once.
  void wait_for(sim::Picoseconds virtual_time) const;

 private:
  std::optional<double> speed_;
  sim::Picoseconds start_;
  timespec wall_start_{};  // CLOCK_MONOTONIC
};

}  // namespace quarvel::cli

#endif  // QUARVEL_BOARD_CLI_PACER_H
