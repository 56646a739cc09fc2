/*
 * Works out the count on demand from an anchor, value_ at cycle since_, instead of stepping it
 * tick by tick. Reads of CTRL and VAL and writes to CTRL, LOAD and VAL first settle the wraps
 * already due; the writes then move the anchor to now. One timeline event, held for the next wrap,
 * runs the same settling, so the exception is requested even when the firmware touches no
 * register.
 */
#include "core/systick.h"

#include <utility>

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kCounterMask = 0x00FFFFFFU;
constexpr Cycles kExternalDivider = 8;  // HCLK / 8

// Tick edges in (from, to]: the divided clock ticks on multiples of the divider.
Cycles ticks_between(Cycles from, Cycles to, Cycles divider) {
  // From 5 to 17 with divider 8 this gives 2 - 0 = 2 edges, at cycles 8 and 16.
  return to / divider - from / divider;
}

// The cycle of the n-th tick edge after `from`.
Cycles tick_cycle(Cycles from, Cycles n, Cycles divider) {
  return (from / divider + n) * divider;
}

}  // namespace

SysTick::SysTick(Timeline& timeline, Diagnostics& diagnostics,
                 std::function<void()> request_exception)
    : timeline_(timeline),
      request_exception_(std::move(request_exception)),
      registers_("SysTick", registers(), diagnostics) {}

// Called while registers_ is being constructed, so it may only capture this in the hooks, not
// touch registers_ or the members after it.
std::vector<RegisterSpec> SysTick::registers() {
  const auto ctrl_read = [this](std::uint32_t) { return read_ctrl(); };
  const auto ctrl_written = [this](std::uint32_t before, std::uint32_t after, std::uint32_t) {
    write_ctrl(before, after);
  };
  const auto load_written = [this](std::uint32_t before, std::uint32_t after, std::uint32_t) {
    write_load(before, after);
  };
  const auto val_read = [this](std::uint32_t) { return read_val(); };
  const auto val_written = [this](std::uint32_t, std::uint32_t, std::uint32_t) { write_val(); };
  return {
      {.offset = kCtrl,
       .name = "CTRL",
       .writable = kEnable | kTickInt | kClockSource,
       .on_read = ctrl_read,
       .on_write = ctrl_written},
      {.offset = kLoad, .name = "LOAD", .writable = kCounterMask, .on_write = load_written},
      {.offset = kVal, .name = "VAL", .on_read = val_read, .on_write = val_written},
      {.offset = kCalib, .name = "CALIB", .reset = kCalibValue},
  };
}

SysTick::~SysTick() {
  if (event_) {
    timeline_.cancel(*event_);
  }
}

SysTick::Settings SysTick::settings(std::uint32_t ctrl, std::uint32_t load) const {
  return {(ctrl & kEnable) != 0, (ctrl & kTickInt) != 0,
          (ctrl & kClockSource) != 0 ? Cycles{1} : kExternalDivider, load & kCounterMask};
}

SysTick::Settings SysTick::current() const {
  return settings(registers_.get(kCtrl), registers_.get(kLoad));
}

std::uint32_t SysTick::peek(std::uint32_t offset) const {
  switch (offset & ~3U) {
    case kCtrl: {
      // Peeking settles nothing, so a wrap that is due but not yet run is added to the flag here.
      const bool wrap_due = next_wrap_ && *next_wrap_ <= timeline_.now();
      return registers_.get(kCtrl) | (wrap_due ? kCountFlag : 0U);
    }
    case kVal:
      return counter_at(timeline_.now(), current());
    default:
      return registers_.get(offset & ~3U);
  }
}

bool SysTick::will_interrupt() const {
  return next_wrap_.has_value() && current().tickint;
}

void SysTick::reset() {
  if (event_) {
    timeline_.cancel(*event_);
  }
  event_.reset();
  next_wrap_.reset();
  registers_.reset();
  since_ = timeline_.now();
  value_ = 0;
}

std::uint32_t SysTick::read_ctrl() {
  // Settling first lets a wrap due at this very cycle show in the value returned; the flag is
  // cleared only after the copy.
  settle(current());
  const std::uint32_t value = registers_.get(kCtrl);
  registers_.clear_bits(kCtrl, kCountFlag);
  return value;
}

std::uint32_t SysTick::read_val() {
  settle(current());
  return counter_at(timeline_.now(), current());
}

void SysTick::write_ctrl(std::uint32_t before, std::uint32_t after) {
  // The cycles up to now ran under the old settings and are counted with those; the count then
  // carries on, or freezes, under the new ones.
  const Settings old = settings(before, registers_.get(kLoad));
  settle(old);
  restart(counter_at(timeline_.now(), old), settings(after, registers_.get(kLoad)));
}

void SysTick::write_load(std::uint32_t before, std::uint32_t after) {
  const Settings old = settings(registers_.get(kCtrl), before);
  settle(old);
  restart(counter_at(timeline_.now(), old), settings(registers_.get(kCtrl), after));
}

void SysTick::write_val() {
  settle(current());
  registers_.clear_bits(kCtrl, kCountFlag);
  restart(0, current());
}

void SysTick::settle(const Settings& s) {
  if (!s.enabled || !next_wrap_ || *next_wrap_ > timeline_.now()) {
    return;
  }
  // The clock may have passed several wraps, and with TICKINT each makes its own request. With
  // reload 3 and divider 1, a wrap at cycle 10 anchors a count of 0 there, so the next is due at
  // 14.
  while (next_wrap_ && *next_wrap_ <= timeline_.now()) {
    registers_.set_bits(kCtrl, kCountFlag);
    if (s.tickint) {
      request_exception_();
    }
    since_ = *next_wrap_;
    value_ = 0;
    next_wrap_ = first_wrap(s);
  }
  schedule_wrap();
}

void SysTick::restart(std::uint32_t value, const Settings& s) {
  since_ = timeline_.now();
  value_ = value;
  next_wrap_ = s.enabled ? first_wrap(s) : std::nullopt;
  schedule_wrap();
}

std::uint32_t SysTick::counter_at(Cycles cycle, const Settings& s) const {
  if (!s.enabled) {
    return value_;
  }
  const Cycles ticks = ticks_between(since_, cycle, s.divider);
  if (ticks <= value_) {
    return value_ - static_cast<std::uint32_t>(ticks);
  }
  if (s.reload == 0) {
    return 0;
  }
  // Past zero: the first tick reloads, then the counter runs down with period reload + 1.
  const Cycles into_period = (ticks - value_ - 1) % (Cycles{s.reload} + 1);
  // With reload 3 and a start of 0, tick 1 gives 3, tick 4 gives 0 and tick 5 gives 3 again.
  return s.reload - static_cast<std::uint32_t>(into_period);
}

std::optional<Cycles> SysTick::first_wrap(const Settings& s) const {
  if (value_ != 0) {
    return tick_cycle(since_, value_, s.divider);
  }
  // A zero count with a zero LOAD has nothing to reload, so no wrap follows and the loop in
  // settle() ends.
  if (s.reload == 0) {
    return std::nullopt;
  }
  return tick_cycle(since_, Cycles{s.reload} + 1, s.divider);
}

void SysTick::schedule_wrap() {
  if (event_) {
    timeline_.cancel(*event_);
  }
  event_.reset();
  if (!next_wrap_) {
    return;
  }
  event_ = timeline_.schedule_at(*next_wrap_, [this] {
    // The timeline has already removed this event, so its id is dropped before settle() may arm
    // another.
    event_.reset();
    settle(current());
    if (!event_) {
      schedule_wrap();
    }
  });
}

}  // namespace quarvel::sim
