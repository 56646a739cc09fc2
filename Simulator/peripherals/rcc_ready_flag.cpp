/*
 * Delays a ready flag behind the running state: a start or stop replaces the single pending
 * change, and the timeline event that ends the wait flips the flag and calls the listener.
 * schedule() fixes the due time in picoseconds and plan() turns it into a cycle, so
 * clock_changed() can plan again without moving it.
 */
#include "peripherals/rcc_ready_flag.h"

#include <utility>

namespace quarvel::sim {

ReadyFlag::ReadyFlag(Timeline& timeline, Picoseconds start_up, Picoseconds stop_delay,
                     bool running_at_reset, std::function<void(bool ready)> on_change)
    : timeline_(timeline),
      start_up_(start_up),
      stop_delay_(stop_delay),
      on_change_(std::move(on_change)),
      running_at_reset_(running_at_reset),
      running_(running_at_reset),
      ready_(running_at_reset) {}

void ReadyFlag::reset() {
  if (pending_) {
    timeline_.cancel(pending_->event);
  }
  pending_.reset();
  running_ = running_at_reset_;
  // Assigned directly, so a reset does not call on_change_ even if the flag moves.
  ready_ = running_at_reset_ && !never_ready_;
}

void ReadyFlag::set_running(bool running) {
  if (running == running_) {
    return;
  }
  running_ = running;
  if (pending_) {
    timeline_.cancel(pending_->event);
  }
  pending_.reset();
  // A source switched back on before its flag dropped never stopped: the flag stays set.
  if (running && !ready_ && !never_ready_) {
    schedule(true, start_up_);
  }
  if (!running && ready_) {
    schedule(false, stop_delay_);
  }
}

void ReadyFlag::set_never_ready(bool never) {
  never_ready_ = never;
  if (pending_) {
    timeline_.cancel(pending_->event);
  }
  pending_.reset();
  if (never) {
    change(false);
  } else if (running_ && !ready_) {
    // Lifting the fault waits a full start-up time from now, however long the source has run.
    schedule(true, start_up_);
  }
}

void ReadyFlag::set_timing(Picoseconds start_up, Picoseconds stop_delay) {
  start_up_ = start_up;
  stop_delay_ = stop_delay;
}

void ReadyFlag::clock_changed() {
  if (!pending_) {
    return;
  }
  timeline_.cancel(pending_->event);
  plan();
}

void ReadyFlag::schedule(bool ready, Picoseconds after) {
  pending_ = Pending{ready, timeline_.time_ps() + after, 0};
  plan();
}

void ReadyFlag::plan() {
  pending_->event = timeline_.schedule_at(timeline_.cycle_at_ps(pending_->due), [this] {
    // Copied out before pending_ is emptied, so the listener may start a new change.
    const bool ready = pending_->ready;
    pending_.reset();
    change(ready);
  });
}

void ReadyFlag::change(bool ready) {
  if (ready == ready_) {
    return;
  }
  ready_ = ready;
  on_change_(ready);
}

}  // namespace quarvel::sim
