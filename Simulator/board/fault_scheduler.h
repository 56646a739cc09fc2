// Faults of a run turned on and off: at virtual times (through the alarm clock) or after a number
// of sensor samples.
#ifndef QUARVEL_SIM_BOARD_FAULT_SCHEDULER_H
#define QUARVEL_SIM_BOARD_FAULT_SCHEDULER_H

#include <cstdint>
#include <functional>
#include <vector>

#include "board/alarm_clock.h"
#include "board/fault_plan.h"
#include "core/timeline.h"

namespace quarvel::sim {

// Turns faults on at their start and off after their duration, through `apply`.
class FaultScheduler {
 public:
  using Apply = std::function<void(const Fault& fault, bool on)>;
  FaultScheduler(const Timeline& timeline, AlarmClock& alarms, Apply apply);

  void add(const Fault& fault);
  // The accelerometer has delivered `count` samples so far.
  void samples_read(std::uint64_t count);

 private:
  void start(const Fault& fault);

  const Timeline& timeline_;
  AlarmClock& alarms_;
  Apply apply_;
  std::vector<Fault> waiting_for_samples_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_BOARD_FAULT_SCHEDULER_H
