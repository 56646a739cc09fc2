/*
 * Keeps a counter without ticking it: counter_ is the count at cycle anchor_, and counter_at()
 * works out later counts from the cycles elapsed. reschedule() keeps at most one timeline event,
 * for the next compare match or counting boundary, and step() applies it, refreshes the outputs
 * and plans the next. Register writes are therefore wrapped by write() in a sync() before and a
 * reschedule() after. psc_, arr_ and ccr_ are the values in force; the registers behind them may
 * hold preloaded values until update_event() copies them.
 */
#include "peripherals/timer.h"

#include <algorithm>
#include <string>

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kCr1 = 0x00, kCr2 = 0x04, kSmcr = 0x08, kDier = 0x0C, kSr = 0x10,
                        kEgr = 0x14, kCcmr1 = 0x18, kCcmr2 = 0x1C, kCcer = 0x20, kCnt = 0x24,
                        kPsc = 0x28, kArr = 0x2C, kRcr = 0x30, kCcr1 = 0x34, kBdtr = 0x44,
                        kDcr = 0x48, kDmar = 0x4C, kOr = 0x50;

// CR1
constexpr std::uint32_t kCen = 1U << 0, kUdis = 1U << 1, kUrs = 1U << 2, kOpm = 1U << 3,
                        kDir = 1U << 4, kCms = 0x3U << 5, kArpe = 1U << 7, kCkd = 0x3U << 8;
constexpr unsigned kCmsShift = 5;
// SR (and the matching DIER enables in bits 0 to 7)
constexpr std::uint32_t kUif = 1U << 0, kComif = 1U << 5, kTif = 1U << 6, kBif = 1U << 7;
// Bits 1 to 4, the flags ccif(0) to ccif(3).
constexpr std::uint32_t kCcifs = 0x1EU;
// Channels count from 0 in the code: channel 0 is CC1, with its capture/compare flag in bit 1 and
// its overcapture flag in bit 9.
constexpr std::uint32_t ccif(unsigned channel) {
  return 1U << (channel + 1);
}
constexpr std::uint32_t ccof(unsigned channel) {
  return 1U << (channel + 9);
}
// What report_once has reported: one bit each, by channel for the channel reports.
constexpr unsigned kReportTrc = 0, kReportFastOrClear = 4, kReportFilter = 8, kReportEncoder = 12,
                   kReportExternalClock = 13, kReportTrigger = 14, kReportClockOff = 15,
                   kReportSelectionLocked = 16;
// EGR
constexpr std::uint32_t kUg = 1U << 0, kComg = 1U << 5, kTg = 1U << 6, kBg = 1U << 7;
// BDTR
constexpr std::uint32_t kMoe = 1U << 15;

// Repeats a bit pattern for each channel, `shift` bits apart: channel_bits(4, 2, 1) gives 0x1E and
// channel_bits(3, 0xB, 4) gives 0xBBB.
constexpr std::uint32_t channel_bits(unsigned channels, std::uint32_t per_channel, unsigned shift) {
  std::uint32_t bits = 0;
  for (unsigned ch = 0; ch < channels; ++ch) {
    bits |= per_channel << (ch * shift);
  }
  return bits;
}

}  // namespace

Timer::Timer(std::string_view name, const TimerFeatures& features, Timeline& timeline,
             Diagnostics& diagnostics, const ClockTree& clocks, Bus bus,
             std::optional<ClockGate> gate, std::vector<TimerPin> pins)
    : features_(features),
      timeline_(timeline),
      diagnostics_(diagnostics),
      clocks_(clocks),
      bus_(bus),
      gate_(gate),
      pins_(std::move(pins)),
      regs_(name, registers(), diagnostics),
      requests_(features.advanced ? 4U : 1U) {
  // A register change re-evaluates the interrupt lines through this listener, so set_flag() only
  // has to set the SR bit.
  regs_.set_change_listener([this] { update_requests(); });
  // Comes last because it reads the registers and the clock tree to give arr_, anchor_ and
  // step_cycles_ their starting values.
  reset();
}

std::uint32_t Timer::counter_mask() const {
  return features_.wide ? 0xFFFFFFFFU : 0xFFFFU;
}

std::vector<RegisterSpec> Timer::registers() {
  const unsigned channels = features_.channels;
  const std::uint32_t mask = counter_mask();
  // Builds the write handler of a register that has a value in force beside it. The offset is
  // captured by value because the handler outlives this call.
  const auto preloaded = [this](std::uint32_t offset) {
    return [this, offset](std::uint32_t, std::uint32_t after, std::uint32_t) {
      preloaded_written(offset, after);
    };
  };
  std::uint32_t cr1 = kCen | kUdis | kUrs | kOpm | kArpe | kCkd;
  // With four channels this starts as 0x1E1F: UIF, four capture/compare flags and four overcapture
  // flags. The low byte also serves as DIER's interrupt enables.
  std::uint32_t flags = kUif | channel_bits(channels, 2U, 1) | channel_bits(channels, 0x200U, 1);
  std::uint32_t events = kUg | channel_bits(channels, 2U, 1);
  if (features_.up_down) {
    cr1 |= kDir | kCms;
  }
  if (features_.master_slave) {
    flags |= kTif;
    events |= kTg;
  }
  if (features_.advanced) {
    flags |= kComif | kBif;
    events |= kComg | kBg;
  }
  std::vector<RegisterSpec> rows{
      {.offset = kCr1,
       .name = "CR1",
       .writable = cr1,
       .on_write = [this](std::uint32_t before, std::uint32_t after,
                          std::uint32_t) { cr1_written(before, after); },
       .unmodelled = {{kCkd, "CKD", "clock division for the input filters and dead-time"}}},
      {.offset = kDier,
       .name = "DIER",
       .writable =
           (flags & 0xFFU) | (features_.dma ? 0x4000U | channel_bits(channels, 0x200U, 1) | 0x100U |
                                                  (features_.advanced ? 0x2000U : 0U)
                                            : 0U),
       .unmodelled = {{0x100U, "UDE", "DMA request on update"},
                      {channel_bits(channels, 0x200U, 1), "CCxDE",
                       "DMA requests on capture/compare"},
                      {0x2000U, "COMDE", "DMA request on COM"},
                      {0x4000U, "TDE", "DMA request on trigger"}}},
      {.offset = kSr, .name = "SR", .write_zero_clears = flags},
      {.offset = kEgr,
       .name = "EGR",
       .on_write = [this, events](std::uint32_t, std::uint32_t,
                                  std::uint32_t written) { egr_written(written & events); }},
      ccmr_row(kCcmr1, "CCMR1"),
      {.offset = kCcer,
       .name = "CCER",
       .writable =
           channel_bits(channels, 0xBU, 4) | (features_.advanced ? channel_bits(3, 0x4U, 4) : 0U),
       .unmodelled = {{channel_bits(3, 0x4U, 4), "CCxNE", "complementary outputs"}}},
      {.offset = kCnt,
       .name = "CNT",
       .writable = mask,
       .on_write =
           [this](std::uint32_t, std::uint32_t after, std::uint32_t) {
             // Only the count is replaced; the direction stays as it was.
             counter_ = normalised({after, counter_.down}, limits());
           }},
      {.offset = kPsc, .name = "PSC", .writable = 0xFFFFU},
      {.offset = kArr, .name = "ARR", .reset = mask, .writable = mask, .on_write = preloaded(kArr)},
  };
  for (unsigned ch = 0; ch < channels; ++ch) {
    const std::uint32_t offset = kCcr1 + 4 * ch;
    rows.push_back({.offset = offset,
                    .name = std::array<std::string_view, 4>{"CCR1", "CCR2", "CCR3", "CCR4"}[ch],
                    .writable = mask,
                    .on_read =
                        [this, ch](std::uint32_t stored) {
                          if (!channel_is_output(ch)) {
                            regs_.clear_bits(kSr, ccif(ch));  // a capture's flag clears on read
                          }
                          return stored;
                        },
                    .on_write = preloaded(offset)});
  }
  if (channels > 2) {
    rows.push_back(ccmr_row(kCcmr2, "CCMR2"));
  }
  if (features_.master_slave) {
    rows.push_back(
        {.offset = kCr2,
         .name = "CR2",
         .writable = 0x70U | (features_.up_down ? 0x88U : 0U) | (features_.advanced ? 0x7F05U : 0U),
         .unmodelled = {{0x1U, "CCPC", "capture/compare preload control"},
                        {0x4U, "CCUS", "capture/compare control update selection"},
                        {0x8U, "CCDS", "DMA request selection"},
                        {0x80U, "TI1S", "TI1 as the XOR of CH1 to CH3"},
                        {0x7F00U, "OISx", "output idle states"}}});
    rows.push_back({.offset = kSmcr,
                    .name = "SMCR",
                    .writable = 0xF7U | (features_.dma ? 0xFF00U : 0U),
                    .on_write =
                        [this](std::uint32_t before, std::uint32_t after, std::uint32_t) {
                          // A write that changes nothing needs no new look at the slave mode.
                          if (before != after) {
                            smcr_written(after);
                          }
                        },
                    .unmodelled = {{0x80U, "MSM", "master/slave synchronisation delay"},
                                   {0xF00U, "ETF", "external trigger filter"},
                                   {0x3000U, "ETPS", "external trigger prescaler"},
                                   {0x4000U, "ECE", "external clock mode 2"},
                                   {0x8000U, "ETP", "external trigger polarity"}}});
  }
  if (features_.advanced) {
    rows.push_back({.offset = kRcr, .name = "RCR", .writable = 0xFFU});
    rows.push_back({.offset = kBdtr,
                    .name = "BDTR",
                    .writable = 0xFFFFU,
                    .unmodelled = {{0xFFU, "DTG", "dead-time generator"},
                                   {0x300U, "LOCK", "register lock"},
                                   {0x400U, "OSSI", "off-state selection for idle mode"},
                                   {0x800U, "OSSR", "off-state selection for run mode"},
                                   {0x1000U, "BKE", "break input"},
                                   {0x2000U, "BKP", "break input polarity"},
                                   {0x4000U, "AOE", "automatic output enable"}}});
  }
  if (features_.dma) {
    rows.push_back({.offset = kDcr,
                    .name = "DCR",
                    .writable = 0x1F1FU,
                    .unmodelled = {{0x1F1FU, "DBL/DBA", "DMA bursts"}}});
    rows.push_back({.offset = kDmar,
                    .name = "DMAR",
                    .writable = 0xFFFFU,
                    .unmodelled = {{0xFFFFU, "DMAB", "DMA burst access"}}});
  }
  if (features_.options != 0) {
    rows.push_back({.offset = kOr,
                    .name = "OR",
                    .writable = features_.options,
                    .unmodelled = {{features_.options, "RMP", "input remap"}}});
  }
  return rows;
}

RegisterSpec Timer::ccmr_row(std::uint32_t offset, std::string_view name) {
  const unsigned first = offset == kCcmr1 ? 0U : 2U;
  // How many channels the register serves, one or two. For a one-channel timer the subtraction
  // would wrap on CCMR2, so registers() asks for that row only with more than two channels.
  const unsigned here = std::min(features_.channels - first, 2U);
  return {.offset = offset,
          .name = name,
          .writable = here == 2 ? 0xFFFFU : 0xFFU,
          .on_write = [this, first](std::uint32_t before, std::uint32_t after, std::uint32_t) {
            ccmr_written(first, before, after);
          }};
}

// ---- The counter ----

CounterLimits Timer::limits() const {
  const unsigned cms = (regs_.get(kCr1) & kCms) >> kCmsShift;
  // Uses arr_ and not the ARR register, so a preloaded ARR does not move the boundary before the
  // update event.
  return {arr_, counter_mask(), features_.up_down && cms != 0};
}

// The timer clock is the APB clock, twice it when the APB prescaler divides (RM0368 6.2).
Cycles Timer::timer_clock_cycles() const {
  const std::uint32_t per_pclk =
      bus_ == Bus::Apb2 ? clocks_.core_cycles_per_pclk2() : clocks_.core_cycles_per_pclk1();
  // One core cycle per PCLK gives 1; four per PCLK give 2, the doubled timer clock.
  return per_pclk == 1 ? 1 : per_pclk / 2;
}

// Works out the count at a given cycle without changing state, which lets peek() use it too.
// Cycles short of a whole step are ignored: with anchor_ 1000 and step_cycles_ 10, cycle 1057 is 5
// steps on.
CounterState Timer::counter_at(Cycles at) const {
  if (!counting_ || at <= anchor_) {
    return counter_;
  }
  std::uint64_t steps = (at - anchor_) / step_cycles_;
  if (const auto stretch = next_stretch(counter_, limits())) {
    steps = std::min(steps, stretch->steps - 1);  // the boundary is the event's to reach
  } else {
    // With no stretch ahead the counter cannot move.
    steps = 0;
  }
  return after_steps(counter_, steps);
}

void Timer::sync() {
  if (!counting_) {
    return;
  }
  const CounterState now = counter_at(timeline_.now());
  // counter_at() does not cross a boundary, so the plain difference in the counting direction is
  // the number of steps made.
  const std::uint32_t moved = now.down ? counter_.count - now.count : now.count - counter_.count;
  // Moves by whole steps only: at cycle 1057 with a step of 10, anchor_ goes from 1000 to 1050 and
  // the 7 cycles left still count towards the next step. Setting it to the present cycle would
  // lose them on each register access.
  anchor_ += Cycles{moved} * step_cycles_;
  counter_ = now;
}

void Timer::start_counting() {
  counting_ = true;
  // Puts the anchor back by the part of a step saved when counting stopped, so the prescaler
  // resumes where it was. The limit keeps the anchor from falling before cycle 0.
  anchor_ = timeline_.now() - std::min(phase_, timeline_.now());
  phase_ = 0;
}

void Timer::stop_counting() {
  sync();
  // sync() normally leaves less than one step, but it halts short of a boundary whose event has
  // not yet run; the limit keeps the phase below a step in that case.
  phase_ = std::min(timeline_.now() - anchor_, step_cycles_ - 1);
  counting_ = false;
}

// The counter runs while CEN is set and, in gated mode, while the trigger input is high.
void Timer::update_counting() {
  const std::uint32_t smcr = features_.master_slave ? regs_.get(kSmcr) : 0U;
  const bool gated = (smcr & 0x7U) == 5U;
  const unsigned ts = (smcr >> 4) & 0x7U;
  // TS values of 4 and above read as a low input, so gated mode then holds the counter still.
  const bool trigger = ts < 4 && itr_levels_[ts];
  const bool run = regs_.bits_set(kCr1, kCen) && (!gated || trigger);
  // Acts only when the run condition changes: starting a counter that already runs would move its
  // anchor and upset the count.
  if (run && !counting_) {
    start_counting();
  } else if (!run && counting_) {
    stop_counting();
  }
}

void Timer::clocks_changed() {
  // The cycles already elapsed must be counted at the old step length before step_cycles_ changes;
  // the planned event is then moved to match the new one.
  sync();
  step_cycles_ = Cycles{psc_ + 1U} * timer_clock_cycles();
  reschedule();
}

// One event at the next instant something happens: the stretch's boundary or a compare match.
void Timer::reschedule() {
  if (event_) {
    timeline_.cancel(*event_);
    event_.reset();
  }
  if (!counting_) {
    return;
  }
  const std::optional<Stretch> stretch = next_stretch(counter_, limits());
  if (!stretch) {
    return;
  }
  std::uint64_t steps = stretch->steps;
  bool boundary = true;
  for (unsigned ch = 0; ch < features_.channels; ++ch) {
    // A capture channel has no compare value to match.
    if (!channel_is_output(ch)) {
      continue;
    }
    // Strictly less, so a match that falls on the boundary step is left to the boundary's event;
    // step() looks for matches after crossing it.
    if (const auto match = steps_to_value(counter_, *stretch, ccr_[ch]); match && *match < steps) {
      steps = *match;
      boundary = false;
    }
  }
  // Counted from the anchor and not from the present cycle: 6 steps of 10 cycles from anchor 1000
  // fall at 1060.
  const Cycles at = anchor_ + steps * step_cycles_;
  event_ = timeline_.schedule_at(at, [this, steps, boundary, at] {
    // The event has fired, so its id must be gone before step() calls reschedule(), which would
    // otherwise cancel it.
    event_.reset();
    // Run at the event's own cycle, so what it drives carries its exact time.
    const Cycles late = timeline_.now();
    // The timeline may already be past the event's cycle when the callback runs; it goes back for
    // the step and afterwards returns to where it was.
    timeline_.take_back_to(at);
    step(steps, boundary, at);
    timeline_.advance_to(late);
  });
}

void Timer::step(std::uint64_t steps, bool boundary, Cycles at) {
  if (gate_ && !clocks_.clock_enabled(*gate_)) {
    report_once(kReportClockOff,
                "the clock was switched off in RCC while the counter runs; it keeps counting here "
                "(a stopped timer clock is not modelled)");
  }
  // An event falls on a whole step, so the anchor moves to it with no remainder.
  anchor_ = at;
  if (boundary) {
    const Stretch stretch = *next_stretch(counter_, limits());
    counter_ = stretch.after;
    boundary_reached(stretch.boundary);
  } else {
    counter_ = after_steps(counter_, steps);
  }
  // In centre-aligned mode the counter turns by itself, so CR1.DIR is brought into line after the
  // step.
  if (limits().centre) {
    regs_.set(kCr1, counter_.down ? regs_.get(kCr1) | kDir : regs_.get(kCr1) & ~kDir);
  }
  // Comes after the boundary handling, so the comparison uses compare values that an update event
  // has just loaded.
  for (unsigned ch = 0; ch < features_.channels; ++ch) {
    if (channel_is_output(ch) && ccr_[ch] == counter_.count) {
      compare_match(ch);
    }
  }
  // Needs the references that compare_match() has just changed, and drives the pins while the
  // timeline stands at the event's cycle.
  refresh_outputs();
  reschedule();
}

void Timer::boundary_reached(Boundary boundary) {
  // A roll-over is not an update: the repetition count and the values in force stay as they are.
  if (boundary == Boundary::RollOver) {
    return;
  }
  // With RCR 2, the first two boundaries only count down to 0 and the third makes the update
  // event, which loads RCR again.
  if (features_.advanced && repetition_ != 0) {
    --repetition_;
    return;
  }
  update_event(false);
}

// An update event: the shadow registers take the preload registers.
void Timer::update_event(bool by_software) {
  const std::uint32_t cr1 = regs_.get(kCr1);
  // UDIS blocks the whole event, whether from counting or from software: no values are loaded, no
  // flag is set and one-pulse mode does not stop the counter.
  if ((cr1 & kUdis) != 0) {
    return;
  }
  // Apart from reset, the prescaler in force changes only here, so a PSC write waits for an update
  // event. PSC 83 at one core cycle per timer clock makes a step of 84 cycles.
  psc_ = regs_.get(kPsc);
  step_cycles_ = Cycles{psc_ + 1U} * timer_clock_cycles();
  arr_ = regs_.get(kArr);
  for (unsigned ch = 0; ch < features_.channels; ++ch) {
    ccr_[ch] = regs_.get(kCcr1 + 4 * ch);
  }
  if (features_.advanced) {
    repetition_ = regs_.get(kRcr);
  }
  // URS silences only the flag of an update made by UG or the slave mode's reset; the values above
  // are loaded either way.
  if (!by_software || (cr1 & kUrs) == 0) {
    set_flag(kUif);
  }
  if (master_mode() == 2) {
    pulse_trigger_output();
  }
  // One-pulse mode ends here: counting_ has to follow CEN, and once it is false reschedule() plans
  // no further event.
  if ((cr1 & kOpm) != 0) {
    regs_.clear_bits(kCr1, kCen);
    update_counting();
  }
}

// UG, or a reset from the slave mode controller: the counter and the prescaler start again.
void Timer::reinitialise() {
  sync();
  // Must come before the counter is set, because a down-counting timer restarts from arr_, which
  // this may just have loaded from ARR.
  update_event(true);
  // Centre-aligned counting restarts upwards from 0; edge-aligned counting keeps the direction in
  // DIR.
  const bool down = !limits().centre && regs_.bits_set(kCr1, kDir);
  counter_ = {down ? arr_ : 0U, down};
  regs_.set(kCr1, down ? regs_.get(kCr1) | kDir : regs_.get(kCr1) & ~kDir);
  // Drops any partial step, so the first count after the restart lasts a full step.
  anchor_ = timeline_.now();
  phase_ = 0;
  // master_mode() is also 0 for timers without CR2, so they pulse their listeners here too.
  if (master_mode() == 0) {
    pulse_trigger_output();
  }
}

// ---- Channels ----

bool Timer::channel_is_output(unsigned channel) const {
  const std::uint32_t ccmr = regs_.get(channel < 2 ? kCcmr1 : kCcmr2);
  // Each CCMR register holds two channels, a byte each, and CCxS 0 means output: channel 3 is bits
  // 8 and 9 of CCMR2.
  return ((ccmr >> (8 * (channel % 2))) & 0x3U) == 0;
}

unsigned Timer::output_mode(unsigned channel) const {
  const std::uint32_t ccmr = regs_.get(channel < 2 ? kCcmr1 : kCcmr2);
  // Four bits above CCxS: for channel 3, bits 12 to 14 of CCMR2.
  return (ccmr >> (8 * (channel % 2) + 4)) & 0x7U;
}

// PWM mode 1: active while CNT < CCR counting up, while CNT <= CCR counting down; mode 2 the
// opposite.
bool Timer::pwm_reference(unsigned channel) const {
  const bool active =
      counter_.down ? counter_.count <= ccr_[channel] : counter_.count < ccr_[channel];
  // Meant for modes 6 and 7 only; a mode other than 6 is taken as mode 2's inverse.
  return output_mode(channel) == 6 ? active : !active;
}

void Timer::compare_match(unsigned channel) {
  const unsigned cms = (regs_.get(kCr1) & kCms) >> kCmsShift;
  // Centre-aligned mode 1 flags matches counting down only, mode 2 counting up only.
  const bool flagged = !features_.up_down || cms == 0 || cms == 3 || (cms == 1) == counter_.down;
  // Only the flag depends on the centre-aligned mode; the reference below changes on a match in
  // either direction.
  if (flagged) {
    set_flag(ccif(channel));
  }
  // Modes 1, 2 and 3 set, clear and toggle the reference at a match. Forced and PWM levels do not
  // depend on the match itself and are worked out in refresh_outputs().
  switch (output_mode(channel)) {
    case 1:
      reference_[channel] = true;
      break;
    case 2:
      reference_[channel] = false;
      break;
    case 3:
      reference_[channel] = !reference_[channel];
      break;
    default:
      break;
  }
  if (channel == 0 && master_mode() == 3) {
    pulse_trigger_output();
  }
}

void Timer::capture(unsigned channel) {
  // Brings counter_ up to the present cycle, the instant being captured.
  sync();
  regs_.set(kCcr1 + 4 * channel, counter_.count);
  // Kept equal to the register, because preloaded_written() restores the register from here when
  // software writes it in capture mode.
  ccr_[channel] = counter_.count;
  // Tested before the flag is set below: a flag still set means that the previous capture was not
  // read, so this one is an overcapture.
  if (regs_.bits_set(kSr, ccif(channel))) {
    regs_.set_bits(kSr, ccof(channel));
  }
  set_flag(ccif(channel));
  if (channel == 0 && master_mode() == 3) {
    pulse_trigger_output();
  }
}

void Timer::pin_changed(Gpio& port, int pin, bool level) {
  for (const TimerPin& use : pins_) {
    // The port is compared by address. A pin's edge counts only while the pin is in alternate mode
    // and on this timer's alternate function.
    if (&use.port != &port || use.pin != pin || port.mode(pin) != Gpio::Mode::Alternate ||
        port.alternate(pin) != use.alternate) {
      continue;
    }
    const std::uint32_t ccer = regs_.get(kCcer);
    // One pin can feed both channels of a pair, one directly and the other with CCxS 10, so the
    // search goes on after a capture. `ch ^ 1U` names the partner: 0 with 1, 2 with 3.
    for (unsigned ch = 0; ch < features_.channels; ++ch) {
      const std::uint32_t ccmr = regs_.get(ch < 2 ? kCcmr1 : kCcmr2) >> (8 * (ch % 2));
      const unsigned selection = ccmr & 0x3U;
      // CCxS 01: TIx; 10: the neighbouring channel's input (TI2 for channel 1).
      const bool from_here =
          (selection == 1 && ch == use.channel) || (selection == 2 && (ch ^ 1U) == use.channel);
      const std::uint32_t bits = ccer >> (4 * ch);
      if (!from_here || (bits & 1U) == 0) {
        continue;
      }
      // Within the channel's four CCER bits, 0x2 selects the falling edge, and 0x8 and 0x2
      // together select both edges. Otherwise the new level tells the edge: high after a rising
      // one, low after a falling one.
      const bool falling = (bits & 0x2U) != 0, both = (bits & 0xAU) == 0xAU;
      if (both || level != falling) {
        const unsigned every = 1U << ((ccmr >> 2) & 0x3U);  // ICxPSC
        // ICxPSC 2 gives 1 << 2 = 4, so every fourth edge captures. Using >= lets a prescaler
        // lowered below the edges already counted take effect at the next edge.
        if (++edges_[ch] >= every) {
          edges_[ch] = 0;
          capture(ch);
        }
      }
    }
  }
}

// ---- Outputs ----

unsigned Timer::master_mode() const {
  return features_.master_slave ? (regs_.get(kCr2) >> 4) & 0x7U : 0U;
}

void Timer::refresh_outputs() {
  const std::uint32_t ccer = regs_.get(kCcer);
  // The outputs of an advanced timer also need MOE; other timers have no such switch.
  const bool main_output = !features_.advanced || regs_.bits_set(kBdtr, kMoe);
  for (unsigned ch = 0; ch < features_.channels; ++ch) {
    // Empty means that the timer does not drive the pin, which is how capture channels and
    // disabled outputs stay.
    std::optional<bool> drive;
    if (channel_is_output(ch)) {
      const unsigned mode = output_mode(ch);
      if (mode == 4 || mode == 5) {
        reference_[ch] = mode == 5;
      } else if (mode >= 6) {
        reference_[ch] = pwm_reference(ch);
      }
      const std::uint32_t bits = ccer >> (4 * ch);
      if ((bits & 1U) != 0 && main_output) {
        // CCxP inverts the output: a high reference with CCxP set drives the pin low.
        drive = reference_[ch] != ((bits & 0x2U) != 0);
      }
    }
    // The port hears only of changes, including a change to or from not driving.
    if (drive != driven_[ch]) {
      driven_[ch] = drive;
      for (const TimerPin& use : pins_) {
        if (use.channel == ch) {
          use.port.drive_alternate(use.pin, use.alternate, drive);
        }
      }
    }
  }
  // A timer without master modes offers channel 1's reference as its trigger output.
  if (!features_.master_slave) {
    drive_trigger_output(reference_[0]);
    return;
  }
  const unsigned mms = master_mode();
  // MMS 1 follows the running state, and 4 to 7 follow the references of channels 0 to 3 in the
  // code's numbering. Modes 0, 2 and 3 hold the level low here and signal through
  // pulse_trigger_output() instead.
  drive_trigger_output(mms == 1 ? counting_ : mms >= 4 ? reference_[mms - 4] : false);
}

void Timer::drive_trigger_output(bool level) {
  if (level == trigger_output_) {
    return;
  }
  trigger_output_ = level;
  for (const auto& listener : trigger_listeners_) {
    listener(level);
  }
}

// Raises and drops the trigger within one cycle and leaves trigger_output_ as it is, so
// drive_trigger_output() does not see the pulse as a level change.
void Timer::pulse_trigger_output() {
  for (const auto& listener : trigger_listeners_) {
    listener(true);
    listener(false);
  }
}

void Timer::add_trigger_listener(std::function<void(bool)> listener) {
  trigger_listeners_.push_back(std::move(listener));
}

// ---- Slave mode ----

void Timer::internal_trigger(unsigned itr, bool level) {
  if (!features_.master_slave) {
    return;
  }
  const unsigned ts = (regs_.get(kSmcr) >> 4) & 0x7U;
  const bool before = ts < 4 && itr_levels_[ts];
  // Stored for an input that TS does not select as well, so a later SMCR write finds its present
  // level. at() throws on an index outside the array.
  itr_levels_.at(itr) = level;
  const bool after = ts < 4 && itr_levels_[ts];
  // Only a change of the selected input reaches the slave mode.
  if (before != after) {
    trigger_input_changed(after);
  }
}

void Timer::trigger_input_changed(bool level) {
  switch (regs_.get(kSmcr) & 0x7U) {
    case 4:  // reset mode
      // Reset mode acts on the rising edge only, so the fall that ends a pulse does nothing.
      if (level) {
        reinitialise();
        set_flag(kTif);
      }
      break;
    case 5:  // gated mode: the flag marks both the start and the stop
      set_flag(kTif);
      update_counting();
      break;
    case 6:  // trigger mode
      if (level) {
        // CEN must be set before update_counting(), which reads it. The trigger only starts the
        // counter; its fall does not stop it.
        regs_.set_bits(kCr1, kCen);
        update_counting();
        set_flag(kTif);
      }
      break;
    default:
      // Nothing has changed in the other modes, so the outputs and the planned event stand.
      return;
  }
  refresh_outputs();
  reschedule();
}

void Timer::smcr_written(std::uint32_t after) {
  const unsigned sms = after & 0x7U;
  const unsigned ts = (after >> 4) & 0x7U;
  if (sms >= 1 && sms <= 3) {
    report_once(kReportEncoder, "SMCR.SMS " + std::to_string(sms) +
                                    " selects an encoder mode, which is not modelled");
  } else if (sms == 7) {
    // Only SMS 4 to 6 get past this branch to the TS check below it, since 0 is excluded there.
    report_once(kReportExternalClock,
                "SMCR.SMS 7 selects external clock mode 1, which is not modelled");
  } else if (sms != 0 && ts >= 4) {
    report_once(kReportTrigger, "SMCR.TS " + std::to_string(ts) +
                                    " selects a trigger input other than ITR0 to ITR3, which is "
                                    "not modelled; the slave mode sees no trigger");
  }
  // Choosing gated mode or another trigger input can start or stop the counter at once.
  update_counting();
}

// ---- Register side effects ----

void Timer::cr1_written(std::uint32_t before, std::uint32_t after) {
  if (features_.up_down) {
    const bool was_centre = (before & kCms) != 0, centre = (after & kCms) != 0;
    // Judged on CEN before the write, so changing CMS in the write that also enables the counter
    // is not reported.
    if (was_centre != centre && (before & kCen) != 0) {
      diagnostics_.report(name(),
                          "CR1.CMS switched between edge-aligned and centre-aligned counting "
                          "while the counter is enabled, which RM0368 does not allow");
    }
    if (centre) {
      // DIR is read-only in centre-aligned mode: it shows the direction.
      regs_.set(kCr1, counter_.down ? after | kDir : after & ~kDir);
    } else {
      // In edge-aligned mode software sets the direction. write() has already synced the counter,
      // so the cycles gone by were counted in the old direction.
      counter_.down = (after & kDir) != 0;
    }
    counter_ = normalised(counter_, limits());
  }
  update_counting();
}

void Timer::ccmr_written(unsigned first_channel, std::uint32_t before, std::uint32_t after) {
  const unsigned here = std::min(features_.channels - first_channel, 2U);
  const std::uint32_t offset = first_channel == 0 ? kCcmr1 : kCcmr2;
  for (unsigned i = 0; i < here; ++i) {
    // CCxS is writable only while the channel is off (CCxE clear).
    const std::uint32_t selection_bits = 0x3U << (8 * i);
    const unsigned ch = first_channel + i;
    if (((before ^ after) & selection_bits) != 0 && ((regs_.get(kCcer) >> (4 * ch)) & 1U) != 0) {
      // Puts back only this channel's CCxS; the other bits written still take effect. `after` is
      // updated too, so the checks below and the second channel work on the corrected value.
      after = (after & ~selection_bits) | (before & selection_bits);
      regs_.set(offset, after);
      report_once(kReportSelectionLocked + ch,
                  "CC" + std::to_string(ch + 1) +
                      "S written while the channel is on (CCxE set); it is writable only while "
                      "the channel is off, and keeps its value");
    }
    // CCxS decides how the rest of the byte reads: for an output, 0x84 covers OCxFE and OCxCE; for
    // an input, 0xF0 is the filter.
    const std::uint32_t field = (after >> (8 * i)) & 0xFFU;
    const std::string channel = std::to_string(first_channel + i + 1);
    const unsigned selection = field & 0x3U;
    if (selection == 3) {
      report_once(kReportTrc + first_channel + i,
                  "CC" + channel +
                      "S 3 maps the channel on TRC, which is not modelled; it "
                      "captures nothing");
    } else if (selection == 0 && (field & 0x84U) != 0) {
      report_once(kReportFastOrClear + first_channel + i,
                  "fast enable and clear on ETRF (OCxFE, OCxCE) of channel " + channel +
                      " are not modelled");
    } else if (selection != 0 && (field & 0xF0U) != 0) {
      report_once(kReportFilter + first_channel + i,
                  "IC" + channel +
                      "F sets an input filter, which is not modelled; edges are "
                      "captured unfiltered");
    }
  }
}

void Timer::report_once(unsigned key, const std::string& message) {
  // One bit per key, so keys must stay below the width of the mask; the highest now is 16 + 3 =
  // 19. reset() clears the mask, after which a message can appear again.
  if ((reported_ & (1U << key)) == 0) {
    reported_ |= 1U << key;
    diagnostics_.report(name(), message);
  }
}

void Timer::preloaded_written(std::uint32_t offset, std::uint32_t after) {
  if (offset == kArr) {
    // With ARPE set the new value stays in the register until update_event() takes it; with ARPE
    // clear it limits the count at once.
    if (!regs_.bits_set(kCr1, kArpe)) {
      arr_ = after;
    }
    return;
  }
  // Offset 0x3C gives (0x3C - 0x34) / 4 = 2, the channel of CCR3.
  const unsigned ch = (offset - kCcr1) / 4;
  if (!channel_is_output(ch)) {
    regs_.set(offset, ccr_[ch]);  // read-only while the channel captures
    return;
  }
  const std::uint32_t ccmr = regs_.get(ch < 2 ? kCcmr1 : kCcmr2) >> (8 * (ch % 2));
  if ((ccmr & 0x8U) == 0) {  // OCxPE clear: the compare value takes effect at once
    ccr_[ch] = after;
  }
}

void Timer::egr_written(std::uint32_t written) {
  if ((written & kUg) != 0) {
    // UG goes first, so a capture requested by the same write takes the restarted count.
    reinitialise();
  }
  for (unsigned ch = 0; ch < features_.channels; ++ch) {
    // EGR's channel bits have the same positions as the SR flags, so ccif() serves for both.
    if ((written & ccif(ch)) == 0) {
      continue;
    }
    if (channel_is_output(ch)) {
      set_flag(ccif(ch));
    } else {
      capture(ch);
    }
  }
  if ((written & kTg) != 0) {
    set_flag(kTif);
  }
  if ((written & kComg) != 0) {
    set_flag(kComif);
  }
  if ((written & kBg) != 0) {
    set_flag(kBif);
    regs_.clear_bits(kBdtr, kMoe);  // a break disables the outputs
  }
}

void Timer::set_flag(std::uint32_t mask) {
  regs_.set_bits(kSr, mask);
}

void Timer::update_requests() {
  // The mask keeps the interrupt bits only. Without it, an overcapture flag such as SR bit 9 would
  // meet the DMA enable in DIER bit 9 and raise the interrupt.
  const std::uint32_t pending = regs_.get(kSr) & regs_.get(kDier) & 0xFFU;
  // An advanced timer has four interrupt lines: break, update, trigger with COM, and
  // capture/compare. Other timers join all their sources on one.
  if (features_.advanced) {
    requests_.drive(0, (pending & kBif) != 0);
    requests_.drive(1, (pending & kUif) != 0);
    requests_.drive(2, (pending & (kTif | kComif)) != 0);
    requests_.drive(3, (pending & kCcifs) != 0);
  } else {
    requests_.drive(0, pending != 0);
  }
}

// ---- Bus interface ----

std::uint32_t Timer::read(std::uint32_t offset, unsigned size) {
  sync();
  // CNT in the register file is not kept up as time passes, so the present count is stored just
  // before the access.
  regs_.set(kCnt, counter_.count);
  return regs_.read(offset, size);
}

void Timer::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  sync();
  regs_.set(kCnt, counter_.count);
  regs_.write(offset, value, size);
  // Many registers affect the outputs or the next event, so both are worked out again after each
  // write, whatever its offset.
  refresh_outputs();
  reschedule();
}

std::uint32_t Timer::peek(std::uint32_t offset, unsigned size) const {
  // Only CNT depends on time. It is computed here without sync(), so looking at it leaves the
  // timer's state alone.
  if ((offset & ~3U) != kCnt) {
    return regs_.peek(offset, size);
  }
  const std::uint32_t count = counter_at(timeline_.now()).count;
  // Four bytes are handled apart because shifting a 32-bit value by 32 is undefined. A one-byte
  // peek at offset 0x25 with a count of 0x1234 gives 0x12.
  const std::uint32_t lanes = size >= 4 ? 0xFFFFFFFFU : (1U << (8 * size)) - 1U;
  return (count >> (8 * (offset & 3U))) & lanes;
}

// CNT moves with time while the counter runs; a capture-mode CCR read clears its flag.
bool Timer::read_repeatable(std::uint32_t offset) const {
  if ((offset & ~3U) == kCnt) {
    return !counting_;
  }
  return regs_.plain_read(offset);
}

void Timer::reset() {
  if (event_) {
    timeline_.cancel(*event_);
    event_.reset();
  }
  // Must come before the steps below that read registers, above all refresh_outputs().
  regs_.reset();
  counter_ = {};
  anchor_ = timeline_.now();
  phase_ = 0;
  counting_ = false;
  psc_ = 0;
  // Matches ARR's reset value, the largest count this timer can hold.
  arr_ = counter_mask();
  step_cycles_ = timer_clock_cycles();
  ccr_ = {};
  repetition_ = 0;
  reference_ = {};
  edges_ = {};
  reported_ = 0;
  // driven_ is not cleared above, so this finds the outputs that were driven before the reset and
  // releases their pins.
  refresh_outputs();
}

}  // namespace quarvel::sim
