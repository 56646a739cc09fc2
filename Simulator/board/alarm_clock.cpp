/*
 * Ties each pending action to one timeline event that carries only its id, so a clock change can
 * swap the event and keep the action.
 */
#include "board/alarm_clock.h"

#include <utility>

namespace quarvel::sim {

void AlarmClock::at(Picoseconds when, std::function<void()> action) {
  if (when <= timeline_.time_ps()) {
    action();
    return;
  }
  const std::uint64_t id = next_id_++;
  pending_.emplace(id, Alarm{when, std::move(action), 0});
  plan(id);
}

void AlarmClock::plan(std::uint64_t id) {
  Alarm& alarm = pending_.at(id);
  alarm.event = timeline_.schedule_at(timeline_.cycle_at_ps(alarm.when), [this, id] {
    // Taken out first, so a clock change inside the action cannot re-plan this alarm.
    auto node = pending_.extract(id);
    node.mapped().action();
  });
}

void AlarmClock::clock_changed() {
  for (auto& [id, alarm] : pending_) {
    timeline_.cancel(alarm.event);
    plan(id);
  }
}

}  // namespace quarvel::sim
