/*
 * Models the down-counter without an event per step: a base count, the cycle it was taken at and
 * the step length are kept, and counter() derives the present value from them. rebase() fixes a
 * new base whenever the count or the rate changes, and plan() then schedules the arrivals that
 * matter. Until the first CR write base_cycle_ is empty and nothing is scheduled.
 */
#include "peripherals/wwdg.h"

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kCr = 0x00;
constexpr std::uint32_t kCfr = 0x04;
constexpr std::uint32_t kSr = 0x08;
constexpr std::uint32_t kCounter = 0x7FU;
constexpr std::uint32_t kT6 = 0x40U;
constexpr std::uint32_t kWdga = 1U << 7;
constexpr std::uint32_t kEwi = 1U << 9;
constexpr std::uint32_t kEwif = 1U << 0;
constexpr unsigned kWdgtbShift = 7;
constexpr Cycles kPclkPerTick = 4096;

}  // namespace

Wwdg::Wwdg(std::string_view name, Timeline& timeline, Diagnostics& diagnostics, Rcc& rcc)
    : RegisterPeripheral(regs_),
      timeline_(timeline),
      diagnostics_(diagnostics),
      rcc_(rcc),
      regs_(name, registers(), diagnostics) {
  regs_.set_change_listener(
      [this] { requests_.drive(0, regs_.bits_set(kSr, kEwif) && regs_.bits_set(kCfr, kEwi)); });
  // counter() still divides by the old tick_, so steps already taken keep their old length;
  // rebase() then picks up the new clock.
  rcc_.add_clock_listener([this] {
    if (base_cycle_) {
      rebase(counter());
    }
  });
}

std::vector<RegisterSpec> Wwdg::registers() {
  // The T field stored in CR is just the last value written, so a read takes WDGA from the store
  // and the count from counter().
  return {
      {.offset = kCr,
       .name = "CR",
       .reset = kCounter,
       .writable = 0xFFU,
       .on_read = [this](std::uint32_t stored) { return (stored & kWdga) | counter(); },
       .on_write = std::bind_front(&Wwdg::cr_written, this)},
      {.offset = kCfr,
       .name = "CFR",
       .reset = kCounter,
       .writable = 0x3FFU,
       .on_write = std::bind_front(&Wwdg::cfr_written, this)},
      {.offset = kSr, .name = "SR", .write_zero_clears = kEwif},
  };
}

// CR's counter changes with time; the other registers read as stored.
bool Wwdg::read_repeatable(std::uint32_t offset) const {
  // The mask makes byte and halfword reads inside CR count as CR.
  return (offset & ~3U) != kCr && regs_.plain_read(offset);
}

Cycles Wwdg::tick_cycles() const {
  const std::uint32_t wdgtb = (regs_.get(kCfr) >> kWdgtbShift) & 0x3U;
  return (kPclkPerTick << wdgtb) * rcc_.core_cycles_per_pclk1();
}

std::uint32_t Wwdg::counter() const {
  if (!base_cycle_) {
    return regs_.get(kCr) & kCounter;
  }
  // Only whole steps count: from 0x7F with a tick_ of 100, 250 cycles give 0x7D. The mask wraps
  // 0x00 to 0x7F.
  const Cycles ticks = (timeline_.now() - *base_cycle_) / tick_;
  return static_cast<std::uint32_t>(base_count_ - ticks) & kCounter;
}

void Wwdg::reset() {
  cancel();
  regs_.reset();
  base_cycle_.reset();
  base_count_ = kCounter;
  tick_ = 1;
}

void Wwdg::cr_written(std::uint32_t before, std::uint32_t after, std::uint32_t) {
  // Taken before CR is stored and the base moves, since the window test needs the count the write
  // interrupted.
  const std::uint32_t now_counting = counter();
  const bool was_active = (before & kWdga) != 0;
  regs_.set(kCr, after | (before & kWdga));  // WDGA is cleared only by a reset
  const std::uint32_t window = regs_.get(kCfr) & kCounter;
  // With W at 0x50, a write at 0x60 fires and one at 0x50 refreshes. The write that first sets
  // WDGA is not tested.
  if (was_active && base_cycle_ && now_counting > window) {
    fire();  // refreshed before the window opened
    return;
  }
  if (regs_.bits_set(kCr, kWdga) && (after & kT6) == 0) {
    fire();  // T6 cleared: an immediate reset
    return;
  }
  rebase(after & kCounter);
}

void Wwdg::cfr_written(std::uint32_t before, std::uint32_t after, std::uint32_t) {
  // Stored before rebase(), which reads the new WDGTB through tick_cycles().
  regs_.set(kCfr, after | (before & kEwi));  // EWI is cleared only by a reset
  if (base_cycle_ && ((before ^ after) >> kWdgtbShift & 0x3U) != 0) {
    rebase(counter());  // counted at the old rate so far
  }
}

void Wwdg::rebase(std::uint32_t count) {
  base_cycle_ = timeline_.now();
  base_count_ = count;
  tick_ = tick_cycles();
  plan();
}

void Wwdg::cancel() {
  for (const Timeline::EventId event : events_) {
    timeline_.cancel(event);
  }
  events_.clear();
}

// The next arrival at 0x40 (EWIF) and, while WDGA is set, the step to 0x3F (the reset).
void Wwdg::plan() {
  cancel();
  const std::uint32_t count = counter();
  // From 0x7F this is 63 steps. At 0x40 the distance is 0 and becomes a full turn of 128,
  // otherwise the replan after EWIF would schedule the same cycle again.
  const Cycles to_ewi = ((count - kT6) & kCounter) == 0 ? 128 : (count - kT6) & kCounter;
  // The cycle at which the counter took its present value.
  const Cycles start = *base_cycle_ + (timeline_.now() - *base_cycle_) / tick_ * tick_;
  events_.push_back(timeline_.schedule_at(start + to_ewi * tick_, [this] {
    regs_.set_bits(kSr, kEwif);
    plan();
  }));
  // From 0x7F the reset is 64 steps away, from 0x40 one step.
  if (regs_.bits_set(kCr, kWdga)) {
    events_.push_back(timeline_.schedule_at(start + ((count - (kT6 - 1)) & kCounter) * tick_,
                                            [this] { fire(); }));
  }
}

void Wwdg::fire() {
  // Drops the pending arrivals first, so the old schedule cannot fire a second time after the
  // handler.
  cancel();
  if (expired_) {
    expired_();
  }
}

}  // namespace quarvel::sim
