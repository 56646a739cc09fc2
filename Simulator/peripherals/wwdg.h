// The window watchdog (RM0368, "Window watchdog"): a 7-bit down-counter (CR.T) clocked by
// PCLK1 / 4096 / 2^WDGTB. While WDGA is set, the chip resets with WWDGRSTF when the counter
// passes from 0x40 to 0x3F, when CR is written while the counter is above the window (CFR.W), or
// when a write of CR clears T6. EWIF sets when the counter reaches 0x40, with the early-wakeup
// interrupt (one output) while EWI is set. WDGA and EWI are cleared only by a reset. CR reads the
// counter as it stands.
//
// The counter counts from the first write of CR after a reset (before it, CR reads its reset
// value 0x7F): the count from the clock enable up to that write is not modelled. A change of
// PCLK1 or WDGTB starts the step in progress again at the new rate.
#ifndef QUARVEL_SIM_PERIPHERALS_WWDG_H
#define QUARVEL_SIM_PERIPHERALS_WWDG_H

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

class Wwdg final : public RegisterPeripheral {
 public:
  Wwdg(std::string_view name, Timeline& timeline, Diagnostics& diagnostics, Rcc& rcc);
  Wwdg(const Wwdg&) = delete;
  Wwdg& operator=(const Wwdg&) = delete;

  std::string_view name() const override { return regs_.peripheral(); }
  bool read_repeatable(std::uint32_t offset) const override;
  void reset() override;
  InterruptRequests* interrupt_requests() override { return &requests_; }
  // What the chip does when the watchdog fires: a system reset.
  void set_expiry_handler(std::function<void()> handler) { expired_ = std::move(handler); }
  // Core cycles per counter step at the clocks of now.
  Cycles tick_cycles() const;

 private:
  std::vector<RegisterSpec> registers();
  std::uint32_t counter() const;
  void cr_written(std::uint32_t before, std::uint32_t after, std::uint32_t written);
  void cfr_written(std::uint32_t before, std::uint32_t after, std::uint32_t written);
  void rebase(std::uint32_t count);
  void plan();
  void cancel();
  void fire();

  Timeline& timeline_;
  Diagnostics& diagnostics_;
  Rcc& rcc_;
  RegisterFile regs_;
  // The counter held `base_count_` at cycle `base_cycle_` (none: not counting yet).
  std::optional<Cycles> base_cycle_;
  std::uint32_t base_count_ = 0x7F;
  Cycles tick_ = 1;  // core cycles per step since base_cycle_
  std::vector<Timeline::EventId> events_;
  std::function<void()> expired_;
  InterruptRequests requests_{1};
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_PERIPHERALS_WWDG_H
