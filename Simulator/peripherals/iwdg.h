// The independent watchdog (RM0368, "Independent watchdog"): a 12-bit down-counter on the LSI
// (the board's fixed 32 kHz) divided by 4 x 2^PR (at most 256). Writing 0xCCCC to KR starts it
// (for good: only a reset stops it) and keeps the LSI on; 0xAAAA reloads the counter with RLR;
// 0x5555 opens PR and RLR to writes, any other key closes them again. A write of PR or RLR sets
// PVU or RVU, which clear 5 LSI cycles (156.25 us) later, when the new value is in the watchdog's
// own domain; a write while its flag is still set is ignored and reported. New values count from
// the next reload. When the counter reaches 0, (RLR + 1) x prescaler LSI cycles after the last
// reload, the chip resets with IWDGRSTF set. Its timing is an event on the timeline; there is
// no counter register to read. The counter starts at the key write, the LSI's 15 us start-up
// included in its first period. The hardware watchdog option (WDG_SW) is not modelled: the
// watchdog is started by software.
#ifndef QUARVEL_SIM_PERIPHERALS_IWDG_H
#define QUARVEL_SIM_PERIPHERALS_IWDG_H

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/diagnostics.h"
#include "core/peripheral.h"
#include "core/register_file.h"
#include "core/timeline.h"
#include "peripherals/rcc.h"

namespace quarvel::sim {

class Iwdg final : public RegisterPeripheral {
 public:
  static constexpr Picoseconds kLsiPeriod = kPicosPerSecond / Rcc::kLsiHz;  // 31.25 us
  static constexpr unsigned kUpdateLsiCycles = 5;

  Iwdg(std::string_view name, Timeline& timeline, Diagnostics& diagnostics, Rcc& rcc);
  Iwdg(const Iwdg&) = delete;
  Iwdg& operator=(const Iwdg&) = delete;

  std::string_view name() const override { return regs_.peripheral(); }
  bool read_repeatable(std::uint32_t offset) const override { return regs_.plain_read(offset); }
  void reset() override;
  // What the chip does when the counter runs out: a system reset.
  void set_expiry_handler(std::function<void()> handler) { expired_ = std::move(handler); }
  bool running() const { return running_; }

 private:
  struct Pending {
    Picoseconds due;
    Timeline::EventId event;
  };

  std::vector<RegisterSpec> registers();
  void key_written(std::uint32_t written);
  void value_written(std::uint32_t offset, std::uint32_t flag, std::uint32_t before,
                     std::uint32_t after);
  void update_done();
  void reload();
  void expire();
  void plan(std::optional<Pending>& pending, void (Iwdg::*action)());
  void replan();

  Timeline& timeline_;
  Diagnostics& diagnostics_;
  Rcc& rcc_;
  RegisterFile regs_;
  bool access_ = false;  // 0x5555 was the last key
  bool running_ = false;
  std::uint32_t prescaler_ = 0;  // PR and RLR as the counter uses them
  std::uint32_t reload_ = 0xFFF;
  std::optional<Pending> expiry_;
  std::optional<Pending> update_;  // the PR and RLR updates in flight end together
  std::function<void()> expired_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_PERIPHERALS_IWDG_H
