/*
 * Keeps the debugger's breakpoints, watched ranges and step state, and turns the engine's memory
 * callbacks into at most one pending hit. The run loop looks up breakpoints by address range and
 * takes the hit before a later block, which frees the slot for another. Whatever changes a stop
 * here ends in refresh(), since the block hook's choice of path rests on the flag it recomputes.
 */
#include "core/debug_stops.h"

#include <algorithm>

#include "core/unicorn.h"

namespace quarvel::sim {

void DebugStops::set_breakpoint(std::uint32_t address, bool on) {
  // Bit 0 is dropped, so 0x101 and 0x100 set or clear the same breakpoint.
  address &= ~1U;
  // Inserting at the lower bound keeps the list sorted and free of duplicates, as the range
  // searches need.
  const auto at = std::lower_bound(breakpoints_.begin(), breakpoints_.end(), address);
  const bool present = at != breakpoints_.end() && *at == address;
  if (on && !present) {
    breakpoints_.insert(at, address);
  } else if (!on && present) {
    breakpoints_.erase(at);
  }
  refresh();
}

// Each watched range has an engine hook of its own, added and removed with it, so that setting
// one costs the same however many are set.
void DebugStops::set_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind,
                                bool on) {
  // A zero length becomes 1 for setting and removal alike; otherwise the hook's inclusive end
  // would fall below its start.
  const Watchpoint point{address, std::max<std::uint32_t>(length, 1), kind};
  const auto at = std::find(watchpoints_.begin(), watchpoints_.end(), point);
  if (on && at == watchpoints_.end()) {
    const auto on_hook = [](uc_engine*, uc_mem_type type, std::uint64_t accessed, int size,
                            std::int64_t, void* user) {
      static_cast<DebugStops*>(user)->on_access(
          type == UC_MEM_WRITE, static_cast<std::uint32_t>(accessed), static_cast<unsigned>(size));
    };
    using Hook = void (*)(uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t, void*);
    uc_hook hook = 0;
    UnicornCore::check(uc_hook_add(core_.engine(), &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                                   reinterpret_cast<void*>(static_cast<Hook>(on_hook)), this,
                                   point.address, std::uint64_t{point.address} + point.length - 1),
                       "add a watchpoint's access hook");
    // Both lists grow and shrink at the same index, which is how removal finds the hook.
    watchpoints_.push_back(point);
    access_hooks_.push_back(hook);
  } else if (!on && at != watchpoints_.end()) {
    const auto index = static_cast<std::size_t>(at - watchpoints_.begin());
    uc_hook_del(core_.engine(), access_hooks_[index]);
    watchpoints_.erase(at);
    access_hooks_.erase(access_hooks_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  refresh();
}

void DebugStops::on_access(bool write, std::uint32_t address, unsigned size) {
  for (const Watchpoint& point : watchpoints_) {
    // For Write and Read points the two comparisons must agree: a Read point gives false, which
    // matches write == false.
    const bool kind = point.kind == WatchKind::Access || (point.kind == WatchKind::Write) == write;
    const bool overlaps = std::uint64_t{address} + size > point.address &&
                          address < std::uint64_t{point.address} + point.length;
    // The first hit stays until taken. A 4-byte access at 0x100 to a point at 0x102 reports 0x102.
    if (kind && overlaps && !watch_hit_) {
      watch_hit_ = WatchHit{std::max(address, point.address), point.kind};  // the block ends
    }
  }
}

std::optional<std::uint32_t> DebugStops::first_breakpoint(std::uint32_t from,
                                                          std::uint32_t end) const {
  const auto at = std::lower_bound(breakpoints_.begin(), breakpoints_.end(), from);
  if (at == breakpoints_.end() || *at >= end) {
    return std::nullopt;
  }
  return *at;
}

std::optional<WatchHit> DebugStops::take_watch_hit() {
  if (!watch_hit_) {
    return std::nullopt;
  }
  last_watch_hit_ = watch_hit_;
  watch_hit_.reset();
  return last_watch_hit_;
}

void DebugStops::start_steps(std::uint64_t instructions) {
  steps_ = instructions;
  refresh();
}

void DebugStops::set_run_to(std::optional<std::uint32_t> address) {
  run_to_ = address;
  refresh();
}

// Drops the count and the run-to address together, as either alone keeps stepping() true.
void DebugStops::end_steps() {
  steps_.reset();
  run_to_.reset();
  refresh();
}

}  // namespace quarvel::sim
