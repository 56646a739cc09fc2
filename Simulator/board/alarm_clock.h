// The board's alarm clock: actions at chosen virtual times, such as button presses and the start
// and end of timed faults.
#ifndef QUARVEL_SIM_BOARD_ALARM_CLOCK_H
#define QUARVEL_SIM_BOARD_ALARM_CLOCK_H

#include <cstdint>
#include <functional>
#include <map>

#include "core/timeline.h"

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

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_BOARD_ALARM_CLOCK_H
