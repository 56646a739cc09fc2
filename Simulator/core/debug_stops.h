// A debugger's stops in the core: breakpoints, watchpoints, steps and noted stops. The run loop
// asks this part where to stop; the debugger sets the stops through it.
#ifndef QUARVEL_SIM_CORE_DEBUG_STOPS_H
#define QUARVEL_SIM_CORE_DEBUG_STOPS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/run_outcome.h"

namespace quarvel::sim {

class UnicornCore;

enum class WatchKind : std::uint8_t { Write, Read, Access };
struct WatchHit {
  std::uint32_t address;  // the watched address the access touched
  WatchKind kind;         // of the watchpoint
};

// Where a breakpoint or watchpoint would have stopped the run (note_stops): before the
// instruction numbered `at` retired.
struct NotedStop {
  std::uint64_t at;
  StopReason reason;              // Breakpoint or Watchpoint
  std::optional<WatchHit> watch;  // for a watchpoint
};

class DebugStops {
 public:
  explicit DebugStops(UnicornCore& core) : core_(core) {}
  DebugStops(const DebugStops&) = delete;
  DebugStops& operator=(const DebugStops&) = delete;

  // A run stops (StopReason::Breakpoint) when execution reaches `address`, before the
  // instruction there runs, also inside a block of code. Steps do not stop at breakpoints.
  void set_breakpoint(std::uint32_t address, bool on);
  // A run stops (StopReason::Watchpoint) at the end of the block of code whose data access
  // touched [address, address + length) as `kind` says: after the access, where the run would
  // stop anyway, so the traces stay exact. While any is set every data access is checked, which
  // makes the run several times slower.
  void set_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind, bool on);
  // With `before`, breakpoints and watchpoints stop nothing: the last place before instruction
  // `before` where one would have stopped the run is noted instead (last_noted_stop), as a run
  // stopped there by a debugger that goes on each time would meet it. Nullopt ends it.
  void note_stops(std::optional<std::uint64_t> before) {
    noting_before_ = before;
    last_noted_.reset();
  }
  std::optional<NotedStop> last_noted_stop() const { return last_noted_; }
  // What the last Watchpoint stop hit.
  std::optional<WatchHit> last_watch_hit() const { return last_watch_hit_; }

  // The run loop's side.
  // Breakpoints, watchpoints, a step or a block left part-way: the block hook's slower path.
  bool active() const { return active_; }
  bool stepping() const { return steps_.has_value() || run_to_.has_value(); }
  bool watching() const { return !watchpoints_.empty(); }
  bool any_breakpoint() const { return !breakpoints_.empty(); }
  // The first breakpoint in [from, end).
  std::optional<std::uint32_t> first_breakpoint(std::uint32_t from, std::uint32_t end) const;
  // Calls `note(at)` for each breakpoint in [from, end), in order.
  template <typename Note>
  void each_breakpoint(std::uint32_t from, std::uint32_t end, Note note) const;
  std::optional<std::uint64_t> noting_before() const { return noting_before_; }
  void note(const NotedStop& stop) { last_noted_ = stop; }
  // The watched access the running block made, now the last hit; nullopt when none.
  std::optional<WatchHit> take_watch_hit();
  // The step: engine steps still to run, or a breakpoint inside a block run to step by step.
  void start_steps(std::uint64_t instructions);
  bool steps_done() const { return steps_ && *steps_ == 0; }
  void step_ran() {
    if (steps_) {
      --*steps_;
    }
  }
  std::optional<std::uint32_t> run_to() const { return run_to_; }
  void set_run_to(std::optional<std::uint32_t> address);
  void end_steps();
  // The block accounting left a block part-way, or closed it.
  void set_block_open(bool open) {
    block_open_ = open;
    refresh();
  }

 private:
  struct Watchpoint {
    std::uint32_t address;
    std::uint32_t length;
    WatchKind kind;
    bool operator==(const Watchpoint&) const = default;
  };
  void refresh() {
    active_ = !breakpoints_.empty() || !watchpoints_.empty() || stepping() || block_open_;
  }
  void on_access(bool write, std::uint32_t address, unsigned size);

  UnicornCore& core_;
  bool active_ = false;
  bool block_open_ = false;
  std::vector<std::uint32_t> breakpoints_;  // sorted
  std::vector<Watchpoint> watchpoints_;
  std::vector<std::size_t> access_hooks_;   // the engine's hook of each watchpoint, in order
  std::optional<WatchHit> watch_hit_;       // during a run
  std::optional<WatchHit> last_watch_hit_;  // of the last Watchpoint stop
  std::optional<std::uint64_t> noting_before_;
  std::optional<NotedStop> last_noted_;
  std::optional<std::uint64_t> steps_;
  std::optional<std::uint32_t> run_to_;
};

template <typename Note>
void DebugStops::each_breakpoint(std::uint32_t from, std::uint32_t end, Note note) const {
  for (auto at = std::lower_bound(breakpoints_.begin(), breakpoints_.end(), from);
       at != breakpoints_.end() && *at < end; ++at) {
    note(*at);
  }
}

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_DEBUG_STOPS_H
