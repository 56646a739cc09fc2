// The board's one virtual clock. Time is counted in core cycles (each retired instruction is
// one); peripherals schedule their events on the same count. Conversion to seconds is done
// piecewise, because the core clock changes when the firmware switches to the PLL.
#ifndef QUARVEL_SIM_CORE_TIMELINE_H
#define QUARVEL_SIM_CORE_TIMELINE_H

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarvel::sim {

using Cycles = std::uint64_t;
using Picoseconds = std::uint64_t;

constexpr Picoseconds kPicosPerSecond = 1'000'000'000'000ULL;
constexpr Picoseconds kPicosPerMilli = 1'000'000'000ULL;
constexpr Picoseconds kPicosPerMicro = 1'000'000ULL;

class Timeline {
 public:
  using Action = std::function<void()>;
  using EventId = std::uint64_t;

  explicit Timeline(std::uint32_t core_hz = 16'000'000U) { segments_.push_back({0, 0, core_hz}); }

  Cycles now() const { return now_; }
  void advance(Cycles n) { now_ += n; }
  void advance_to(Cycles c) {
    if (c > now_) {
      now_ = c;
    }
  }
  // Moves the clock back over cycles counted ahead: the core charges a block before it runs, and
  // takes the clock back to an access's own cycle inside it, or to where a precise fault ended
  // it.
  void take_back_to(Cycles c) {
    if (c < now_) {
      now_ = c;
    }
  }

  // Events run in order of their cycle, then of scheduling. An event scheduled for a cycle
  // already passed runs at the next run_due().
  EventId schedule_at(Cycles when, Action action) {
    const EventId id = next_id_++;
    events_.emplace(Key{when, id}, std::move(action));
    keys_.emplace(id, when);
    next_due_ = std::min(next_due_, when);
    return id;
  }
  EventId schedule_in(Cycles delay, Action action) {
    return schedule_at(now_ + delay, std::move(action));
  }
  void cancel(EventId id) {
    auto it = keys_.find(id);
    if (it == keys_.end()) {
      return;
    }
    events_.erase(Key{it->second, id});
    keys_.erase(it);
    note_next_due();
  }
  bool pending(EventId id) const { return keys_.count(id) != 0; }

  std::optional<Cycles> next_event() const {
    if (next_due_ == kNever) {
      return std::nullopt;
    }
    return next_due_;
  }
  // The next event's cycle, or kNever: one load, for the core's check before every block.
  static constexpr Cycles kNever = ~Cycles{0};
  Cycles next_due() const { return next_due_; }

  // Runs every event due at or before now(); events they schedule for now() run too.
  void run_due() {
    while (!events_.empty() && events_.begin()->first.first <= now_) {
      auto node = events_.extract(events_.begin());
      keys_.erase(node.key().second);
      note_next_due();
      node.mapped()();
    }
  }

  // Advances to `until`, running every event on the way at its own cycle, in order: the clock
  // of a model driven without a core (peripheral benches, the board's alarms in tests).
  void run_until(Cycles until) {
    while (const auto next = next_event()) {
      if (*next > until) {
        break;
      }
      advance_to(*next);
      run_due();
    }
    advance_to(until);
  }

  // The core clock from now() on.
  void set_core_hz(std::uint32_t hz) {
    if (hz == segments_.back().hz) {
      return;
    }
    const Segment seg{now_, time_ps_at(now_), hz};
    if (segments_.back().start == now_) {
      segments_.back() = seg;
    } else {
      segments_.push_back(seg);
    }
  }
  std::uint32_t core_hz() const { return segments_.back().hz; }

  Picoseconds time_ps() const { return time_ps_at(now_); }
  Picoseconds time_ps_at(Cycles c) const {
    const Segment& s = segment_for(c);
    const unsigned __int128 span = c - s.start;
    return s.start_ps + static_cast<Picoseconds>(span * kPicosPerSecond / s.hz);
  }
  // Core cycles that span at least `ps` at the current core clock.
  Cycles cycles_for_ps(Picoseconds ps) const {
    const unsigned __int128 num = static_cast<unsigned __int128>(ps) * core_hz();
    return static_cast<Cycles>((num + kPicosPerSecond - 1) / kPicosPerSecond);
  }
  // The first cycle at or after which the virtual time is at least `ps`.
  Cycles cycle_at_ps(Picoseconds ps) const {
    const Segment* s = &segments_.front();
    for (const Segment& seg : segments_) {
      if (seg.start_ps <= ps) {
        s = &seg;
      }
    }
    const unsigned __int128 num = static_cast<unsigned __int128>(ps - s->start_ps) * s->hz;
    return s->start + static_cast<Cycles>((num + kPicosPerSecond - 1) / kPicosPerSecond);
  }

 private:
  struct Segment {
    Cycles start;
    Picoseconds start_ps;
    std::uint32_t hz;
  };
  using Key = std::pair<Cycles, EventId>;

  void note_next_due() { next_due_ = events_.empty() ? kNever : events_.begin()->first.first; }

  const Segment& segment_for(Cycles c) const {
    for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
      if (it->start <= c) {
        return *it;
      }
    }
    return segments_.front();
  }

  Cycles now_ = 0;
  EventId next_id_ = 1;
  std::map<Key, Action> events_;
  std::unordered_map<EventId, Cycles> keys_;
  Cycles next_due_ = kNever;
  std::vector<Segment> segments_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_TIMELINE_H
