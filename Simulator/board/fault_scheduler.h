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

// Turns faults on at their start and off after their duration, through `apply`. Faults of one
// kind overlap as the user means: the kind stays on while any of them is on, and the newest one
// in force gives the value (wrong-id's identity byte), so a short fault on top of a permanent one
// of the same kind leaves the permanent one in force when it ends.
class FaultScheduler {
 public:
  using Apply = std::function<void(const Fault& fault, bool on)>;
  FaultScheduler(const Timeline& timeline, AlarmClock& alarms, Apply apply);

  void add(const Fault& fault);
  // The accelerometer has delivered `count` samples so far.
  void samples_read(std::uint64_t count);

 private:
  struct Active {
    std::uint64_t serial;  // tells apart two active faults that are written the same
    Fault fault;
  };
  void start(const Fault& fault);
  void end(std::uint64_t serial);
  // The newest active fault of `kind`, or nullptr while the kind is off.
  const Fault* in_force(FaultKind kind) const;

  const Timeline& timeline_;
  AlarmClock& alarms_;
  Apply apply_;
  std::vector<Fault> waiting_for_samples_;
  std::vector<Active> active_;  // in the order they started
  std::uint64_t next_serial_ = 0;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_BOARD_FAULT_SCHEDULER_H
