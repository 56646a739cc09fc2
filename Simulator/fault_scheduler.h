// Things that happen to the board at chosen moments: actions at virtual times (button presses,
// fault starts and ends) and faults that start after a number of sensor samples.
#ifndef QUARVEL_SIM_FAULT_SCHEDULER_H
#define QUARVEL_SIM_FAULT_SCHEDULER_H

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "fault_plan.h"
#include "timeline.h"

namespace quarvel::sim {

// Actions at virtual times. The timeline counts core cycles, so an alarm's cycle depends on the
// core clock still to come: clock_changed() re-plans every pending alarm at the new clock.
class AlarmClock {
 public:
  explicit AlarmClock(Timeline& timeline) : timeline_(timeline) {}
  AlarmClock(const AlarmClock&) = delete;
  AlarmClock& operator=(const AlarmClock&) = delete;

  // An alarm at or before the present runs at once.
  void at(Picoseconds when, std::function<void()> action);
  void clock_changed();

 private:
  struct Alarm {
    Picoseconds when;
    std::function<void()> action;
    Timeline::EventId event;
  };
  void plan(std::uint64_t id);

  Timeline& timeline_;
  std::map<std::uint64_t, Alarm> pending_;  // by creation order, so re-planning keeps ties
  std::uint64_t next_id_ = 0;
};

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

#endif  // QUARVEL_SIM_FAULT_SCHEDULER_H
