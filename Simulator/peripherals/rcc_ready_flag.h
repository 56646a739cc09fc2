// The ready flag of one clock source (HSI, PLL, PLLI2S, LSI, LSE): it sets a start-up (or lock)
// time after the source starts running and clears a few source cycles after it stops. A fault
// can hold it clear for good ("never ready"). The flag changes only through these timed
// events, never by mirroring the enable bit.
#ifndef QUARVEL_SIM_PERIPHERALS_RCC_READY_FLAG_H
#define QUARVEL_SIM_PERIPHERALS_RCC_READY_FLAG_H

#include <functional>
#include <optional>

#include "core/timeline.h"

namespace quarvel::sim {

class ReadyFlag {
 public:
  ReadyFlag(Timeline& timeline, Picoseconds start_up, Picoseconds stop_delay, bool running_at_reset,
            std::function<void(bool ready)> on_change);
  ReadyFlag(const ReadyFlag&) = delete;
  ReadyFlag& operator=(const ReadyFlag&) = delete;

  // Back to the state at power-on: running or not as at reset, nothing pending. A "never ready"
  // fault stays.
  void reset();
  void set_running(bool running);
  void set_never_ready(bool never);
  // New start-up and stop delays, for the changes that begin from now on.
  void set_timing(Picoseconds start_up, Picoseconds stop_delay);
  bool ready() const { return ready_; }
  // The core clock changed: a pending change keeps its due time in virtual time.
  void clock_changed();

 private:
  void schedule(bool ready, Picoseconds after);
  void plan();
  void change(bool ready);

  Timeline& timeline_;
  Picoseconds start_up_;
  Picoseconds stop_delay_;
  std::function<void(bool)> on_change_;
  bool running_at_reset_;
  bool running_;
  bool ready_;
  bool never_ready_ = false;
  struct Pending {
    bool ready;
    Picoseconds due;
    Timeline::EventId event;
  };
  std::optional<Pending> pending_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_PERIPHERALS_RCC_READY_FLAG_H
