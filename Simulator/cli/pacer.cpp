#include "cli/pacer.h"

#include <cmath>

namespace quarvel::cli {
namespace {

constexpr long kNanosPerSecond = 1'000'000'000L;

}  // namespace

Pacer::Pacer(std::optional<double> speed, sim::Picoseconds start) : speed_(speed), start_(start) {
  clock_gettime(CLOCK_MONOTONIC, &wall_start_);
}

void Pacer::wait_for(sim::Picoseconds virtual_time) const {
  if (!speed_ || virtual_time <= start_) {
    return;
  }
  const double wall_seconds =
      static_cast<double>(virtual_time - start_) / sim::kPicosPerSecond / *speed_;
  const double whole = std::floor(wall_seconds);
  timespec deadline{wall_start_.tv_sec + static_cast<time_t>(whole),
                    wall_start_.tv_nsec + std::lround((wall_seconds - whole) * kNanosPerSecond)};
  if (deadline.tv_nsec >= kNanosPerSecond) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= kNanosPerSecond;
  }
  // The only signals caught are Ctrl-C and termination requests, after which the run stops, so a
  // sleep they cut short is not resumed.
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
}

}  // namespace quarvel::cli
