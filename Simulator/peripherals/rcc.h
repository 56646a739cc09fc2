// The reset and clock controller: HSI, HSE, LSI, LSE, the main PLL, the system-clock switch,
// the bus prescalers, the peripheral clock enables and resets, the reset flags. It is the
// board's ClockTree and keeps the timeline's core clock equal to HCLK.
//
// Timing figures (STM32F401xD/E datasheet typical values unless said, chosen once):
//   HSI start-up 2.2 us; HSIRDY drops 6 HSI cycles (375 ns) after HSION clears.
//   HSE crystal start-up 2 ms (tSU(HSE)); HSE in bypass is ready 6 HSE cycles after HSEON (the
//   clock is already on OSC_IN: a chosen figure, the datasheet gives none); HSERDY drops 6 HSE
//   cycles after HSEON clears (RM0368, RCC_CR).
//   PLL and PLLI2S lock 100 us; their ready flags drop 375 ns after they are switched off; a
//   PLL on HSE starts locking once HSERDY is set.
//   LSI runs at a fixed 32 kHz (the datasheet's range is 17 to 47 kHz), start-up 15 us.
//   LSE is the NUCLEO's 32.768 kHz crystal (X2), start-up 2 s.
//   The clock switch completes 4 core cycles after SW is written (SWS follows then); a source
//   that is not ready is switched to as soon as it becomes ready.
// HSE comes from the board (HseClock). HSEON with HSEBYP set the other way than the board's
// HSE needs, or LSEON with LSEBYP (the LSE is a crystal), is reported and the oscillator never
// becomes ready. RTCSEL is written once per backup-domain reset, as the manual gives it. The
// ready interrupt request (one output) is high while a CIR ready flag and its enable are both
// set; a ready flag sets only while its enable is set. Reported, not modelled: the clock
// security system (CSSON), the clock outputs (MCO1, MCO2), the RTC (RTCEN), RTCPRE, I2SSRC.
#ifndef QUARVEL_SIM_PERIPHERALS_RCC_H
#define QUARVEL_SIM_PERIPHERALS_RCC_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock_tree.h"
#include "core/diagnostics.h"
#include "core/peripheral.h"
#include "core/register_file.h"
#include "core/timeline.h"
#include "peripherals/rcc_ready_flag.h"

namespace quarvel::sim {

// The board's high-speed external clock. The NUCLEO-F401RE feeds OSC_IN with the 8 MHz clock
// output of its debug probe (HSE in bypass, as the board ships); a board fitted with a crystal
// runs the HSE oscillator instead.
struct HseClock {
  enum class Kind { Bypass, Crystal };
  Kind kind = Kind::Bypass;
  std::uint32_t hz = 8'000'000U;
  // Empty when `hz` is in the datasheet's range for `kind` (an external clock 1 to 50 MHz, a
  // crystal 4 to 26 MHz), else what is wrong.
  std::string check() const;
};

// What makes the next system reset, for RCC_CSR's reset flags.
enum class ResetCause { Software, IndependentWatchdog, WindowWatchdog };

// "84 MHz", "1.5 MHz": a frequency for a report.
std::string format_hz(std::uint64_t hz);

class Rcc final : public RegisterPeripheral, public ClockTree {
 public:
  static constexpr std::uint32_t kHsiHz = 16'000'000U;
  static constexpr std::uint32_t kHsiCalibration = 0x64U;  // this part's factory HSICAL
  static constexpr Picoseconds kHsiStartUp = 2'200'000U;
  static constexpr Picoseconds kHseCrystalStartUp = 2U * kPicosPerMilli;
  static constexpr std::uint32_t kHseReadyCycles = 6;  // bypass start-up, and the stop
  static constexpr std::uint32_t kLsiHz = 32'000U;
  static constexpr std::uint32_t kLseHz = 32'768U;
  static constexpr Picoseconds kPllLockTime = 100U * kPicosPerMicro;
  static constexpr Picoseconds kOscillatorStop = 375'000U;
  static constexpr Picoseconds kLsiStartUp = 15U * kPicosPerMicro;
  static constexpr Picoseconds kLseStartUp = 2U * kPicosPerSecond;
  static constexpr Cycles kSwitchCycles = 4;
  // Limits of the STM32F401.
  static constexpr std::uint32_t kMaxHclkHz = 84'000'000U;
  static constexpr std::uint32_t kMaxPclk1Hz = 42'000'000U;
  static constexpr std::uint32_t kMaxPclk2Hz = 84'000'000U;

  Rcc(std::string_view name, Timeline& timeline, Diagnostics& diagnostics);
  Rcc(const Rcc&) = delete;
  Rcc& operator=(const Rcc&) = delete;

  std::string_view name() const override { return regs_.peripheral(); }
  bool read_repeatable(std::uint32_t offset) const override;

  std::uint32_t sysclk_hz() const override { return clocks_.sysclk; }
  std::uint32_t hclk_hz() const override { return clocks_.hclk; }
  std::uint32_t pclk1_hz() const override { return clocks_.pclk1; }
  std::uint32_t pclk2_hz() const override { return clocks_.pclk2; }
  bool clock_enabled(ClockGate gate) const override;
  bool held_in_reset(ResetLine line) const override;
  // Back to the power-on state: registers at their reset values, HSI running and ready, the
  // core on HSI at 16 MHz (clock listeners are told).
  void reset() override;
  // A system reset: as reset(), but the backup domain keeps its state and CSR records the reset
  // (PINRSTF, since the chip drives NRST low for it, and the flag of its cause).
  void system_reset() override;
  // The cause of the next system reset (it is Software unless a watchdog says otherwise).
  void set_next_reset_cause(ResetCause cause) { next_reset_cause_ = cause; }
  // The independent watchdog runs: the LSI is on until the next reset, whatever LSION says.
  void keep_lsi_running();
  InterruptRequests* interrupt_requests() override { return &requests_; }

  // After any change of SYSCLK, HCLK, PCLK1 or PCLK2 (the timeline already runs at the new HCLK).
  void add_clock_listener(std::function<void()> listener);
  // A peripheral reset bit was set (AHB1RSTR, APB1RSTR, APB2RSTR): the peripheral on `line`
  // returns to its reset state, and stays there while the bit is set (held_in_reset).
  void add_reset_listener(std::function<void(ResetLine line)> listener);
  // The board's HSE (default: bypass at 8 MHz). Set before the run; `hse.check()` must pass.
  void set_hse(const HseClock& hse);
  const HseClock& hse() const { return hse_clock_; }
  void set_hsi_never_ready(bool on);
  void set_pll_never_ready(bool on);

  bool pll_on() const;  // PLLON
  bool pll_ready() const { return pll_.ready(); }
  // PWR_CR.DBP: the backup-domain control register accepts writes only while this is on.
  void set_backup_domain_writable(bool on) { backup_writable_ = on; }

 private:
  enum class Source : std::uint32_t { Hsi = 0, Hse = 1, Pll = 2 };
  struct Clocks {
    std::uint32_t sysclk, hclk, pclk1, pclk2;
    bool operator==(const Clocks&) const = default;
  };

  std::vector<RegisterSpec> registers();
  // Write side effects: stored word before and after the write, and the word written.
  void cr_written(std::uint32_t before, std::uint32_t after, std::uint32_t written);
  void pllcfgr_written(std::uint32_t before, std::uint32_t after, std::uint32_t written);
  void cfgr_written(std::uint32_t before, std::uint32_t after, std::uint32_t written);
  void cir_written(std::uint32_t before, std::uint32_t after, std::uint32_t written);
  void csr_written(std::uint32_t before, std::uint32_t after, std::uint32_t written);
  void bdcr_written(std::uint32_t before, std::uint32_t after, std::uint32_t written);
  void reset_written(std::uint32_t rstr_offset, std::uint32_t before, std::uint32_t after,
                     std::uint32_t written);

  void reset_clocks(bool backup_domain);
  void update_sources();
  void check_hse_mode(std::uint32_t cr);
  bool hse_oscillates(std::uint32_t cr) const;
  bool pll_configuration_valid() const;
  void check_pll_configuration();
  void ready_changed(std::uint32_t reg, std::uint32_t flag, unsigned cir_flag, bool ready);
  bool source_ready(Source source) const;
  Source requested_source() const;
  void request_switch();
  void complete_switch(Source target);
  std::uint32_t pll_source_hz() const;
  std::uint64_t pll_output_hz() const;
  std::uint32_t sysclk_source_hz() const;
  Clocks compute_clocks() const;
  void update_clocks();
  void check_limit(const char* clock, std::uint32_t before, std::uint32_t after,
                   std::uint32_t limit, const char* remedy);

  Timeline& timeline_;
  Diagnostics& diagnostics_;
  RegisterFile regs_;
  HseClock hse_clock_;
  ReadyFlag hsi_;
  ReadyFlag hse_;
  ReadyFlag pll_;
  ReadyFlag plli2s_;
  ReadyFlag lsi_;
  ReadyFlag lse_;
  Source sws_ = Source::Hsi;
  // The clock switch in progress: it completes (SWS follows) when its event runs.
  struct ClockSwitch {
    std::optional<Timeline::EventId> event;
    Source target = Source::Hsi;
  };
  ClockSwitch switch_;
  Clocks clocks_{kHsiHz, kHsiHz, kHsiHz, kHsiHz};
  bool backup_writable_ = false;
  bool lsi_kept_running_ = false;
  ResetCause next_reset_cause_ = ResetCause::Software;
  std::vector<std::function<void()>> clock_listeners_;
  std::vector<std::function<void(ResetLine)>> reset_listeners_;
  InterruptRequests requests_{1};
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_PERIPHERALS_RCC_H
