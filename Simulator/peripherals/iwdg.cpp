/*
 * Turns writes of KR, PR and RLR into events on the timeline: the watchdog's expiry and the end of
 * a register update. New PR and RLR values pass from the register file through update_done() into
 * prescaler_ and reload_, from which reload() works out the expiry. Due times are kept in
 * picoseconds, so a clock change reschedules the events without moving them in virtual time.
 */
#include "peripherals/iwdg.h"

#include <string>

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kKr = 0x00;
constexpr std::uint32_t kPr = 0x04;
constexpr std::uint32_t kRlr = 0x08;
constexpr std::uint32_t kSr = 0x0C;
constexpr std::uint32_t kPvu = 1U << 0;
constexpr std::uint32_t kRvu = 1U << 1;
constexpr std::uint32_t kKeyAccess = 0x5555;
constexpr std::uint32_t kKeyReload = 0xAAAA;
constexpr std::uint32_t kKeyStart = 0xCCCC;

// LSI cycles per counter step for PR: 4, 8, ... 256 (PR 6 and 7 both 256).
Picoseconds divider(std::uint32_t pr) {
  return 4U << (pr < 6 ? pr : 6U);
}

}  // namespace

Iwdg::Iwdg(std::string_view name, Timeline& timeline, Diagnostics& diagnostics, Rcc& rcc)
    : RegisterPeripheral(regs_),
      timeline_(timeline),
      diagnostics_(diagnostics),
      rcc_(rcc),
      regs_(name, registers(), diagnostics) {
  rcc_.add_clock_listener([this] { replan(); });
}

std::vector<RegisterSpec> Iwdg::registers() {
  const auto value = [this](std::uint32_t offset, std::uint32_t flag) {
    return [this, offset, flag](std::uint32_t before, std::uint32_t after, std::uint32_t) {
      value_written(offset, flag, before, after);
    };
  };
  return {
      {.offset = kKr,
       .name = "KR",
       .on_write = [this](std::uint32_t, std::uint32_t,
                          std::uint32_t written) { key_written(written); }},
      {.offset = kPr, .name = "PR", .writable = 0x7U, .on_write = value(kPr, kPvu)},
      {.offset = kRlr,
       .name = "RLR",
       .reset = 0xFFFU,
       .writable = 0xFFFU,
       .on_write = value(kRlr, kRvu)},
      {.offset = kSr, .name = "SR"},
  };
}

void Iwdg::reset() {
  // Without the cancel, an expiry planned before the reset would still fire after it. The expiry
  // handler stays set.
  for (std::optional<Pending>* pending : {&expiry_, &update_}) {
    if (*pending) {
      timeline_.cancel((*pending)->event);
    }
    pending->reset();
  }
  regs_.reset();
  access_ = false;
  running_ = false;
  prescaler_ = 0;
  reload_ = 0xFFF;
}

void Iwdg::key_written(std::uint32_t written) {
  const std::uint32_t key = written & 0xFFFFU;
  access_ = key == kKeyAccess;
  if (key == kKeyStart && !running_) {
    running_ = true;
    rcc_.keep_lsi_running();
  }
  // The start key gets here too and so loads the counter as it starts. A second start key just
  // reloads; a reload key before the start does nothing.
  if ((key == kKeyStart || key == kKeyReload) && running_) {
    reload();
  }
}

void Iwdg::value_written(std::uint32_t offset, std::uint32_t flag, std::uint32_t before,
                         std::uint32_t after) {
  // Writing the value already held also ends here: no flag is set and no update starts.
  if (!access_ || after == before) {
    regs_.set(offset, before);  // write-protected: the write is ignored
    return;
  }
  // Each register has its own flag: a PR update in flight blocks another PR write but not an RLR
  // write.
  if (regs_.bits_set(kSr, flag)) {
    regs_.set(offset, before);
    diagnostics_.report(name(), std::string(offset == kPr ? "PR" : "RLR") + " written while " +
                                    (flag == kPvu ? "PVU" : "RVU") +
                                    " is set (the last update is not done); the write is ignored");
    return;
  }
  regs_.set_bits(kSr, flag);
  update_.emplace(Pending{timeline_.time_ps() + kUpdateLsiCycles * kLsiPeriod, 0});
  plan(update_, &Iwdg::update_done);
}

void Iwdg::update_done() {
  prescaler_ = regs_.get(kPr);
  reload_ = regs_.get(kRlr);
  regs_.clear_bits(kSr, kPvu | kRvu);
}

void Iwdg::reload() {
  if (expiry_) {
    timeline_.cancel(expiry_->event);
  }
  // With the reset values this is (4095 + 1) x 4 x 31.25 us = 512 ms from now.
  expiry_.emplace(
      Pending{timeline_.time_ps() + (reload_ + 1U) * divider(prescaler_) * kLsiPeriod, 0});
  plan(expiry_, &Iwdg::expire);
}

void Iwdg::expire() {
  if (expired_) {
    expired_();
  }
}

// The event at the pending change's due time in virtual time, in cycles at the clock of now.
void Iwdg::plan(std::optional<Pending>& pending, void (Iwdg::*action)()) {
  pending->event =
      timeline_.schedule_at(timeline_.cycle_at_ps(pending->due), [this, &pending, action] {
        // Emptied before the action runs, so that a reset() or reload() called from it finds no
        // event to cancel: this one has already fired.
        pending.reset();
        (this->*action)();
      });
}

// The core clock changed: the pending changes keep their due times in virtual time.
void Iwdg::replan() {
  if (expiry_) {
    // plan() overwrites the stored event id, so the old event must be cancelled first or both
    // would fire.
    timeline_.cancel(expiry_->event);
    plan(expiry_, &Iwdg::expire);
  }
  if (update_) {
    timeline_.cancel(update_->event);
    plan(update_, &Iwdg::update_done);
  }
}

}  // namespace quarvel::sim
