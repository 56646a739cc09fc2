/*
 * Models the reset and clock controller as a register file whose write handlers drive six ready
 * flags and one clock switch. A register write is stored first, then its handler corrects the
 * stored word where the hardware would refuse it, and `update_sources` starts or stops the
 * oscillators and PLLs. When one becomes ready, `ready_changed` sets its status bit and retries
 * the switch that SW asks for; the switch completes some core cycles later and ends in
 * `update_clocks`. That method recomputes the four bus clocks, reports limits exceeded, sets the
 * timeline's frequency and then calls the clock listeners.
 */
#include "peripherals/rcc.h"

#include <array>
#include <functional>

#include "peripherals/rcc_registers.h"

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kTimPre = 1U << 24;  // DCKCFGR.TIMPRE

// CR
constexpr std::uint32_t kHsiOn = 1U << 0;
constexpr std::uint32_t kHsiRdy = 1U << 1;
constexpr std::uint32_t kHsiTrimDefault = 16U << 3;
constexpr std::uint32_t kHseOn = 1U << 16;
constexpr std::uint32_t kHseRdy = 1U << 17;
constexpr std::uint32_t kHseByp = 1U << 18;
constexpr std::uint32_t kPllOn = 1U << 24;
constexpr std::uint32_t kPllRdy = 1U << 25;
constexpr std::uint32_t kPllI2sOn = 1U << 26;
constexpr std::uint32_t kPllI2sRdy = 1U << 27;
// PLLCFGR
constexpr std::uint32_t kPllSrcHse = 1U << 22;
// CFGR
constexpr std::uint32_t kSwMask = 0x3U;
// SWS holds the same two-bit code as SW, two bits up: the PLL, code 2, reads back as 0x8.
constexpr unsigned kSwsShift = 2;
// CIR: ready flags; their interrupt enables 8 bits up, their clear bits 16 bits up.
constexpr unsigned kLsiRdyF = 1U << 0;
constexpr unsigned kLseRdyF = 1U << 1;
constexpr unsigned kHsiRdyF = 1U << 2;
constexpr unsigned kHseRdyF = 1U << 3;
constexpr unsigned kPllRdyF = 1U << 4;
constexpr unsigned kPllI2sRdyF = 1U << 5;
constexpr std::uint32_t kCssF = 1U << 7;
constexpr std::uint32_t kCssC = 1U << 23;
// BDCR
constexpr std::uint32_t kLseOn = 1U << 0;
constexpr std::uint32_t kLseRdy = 1U << 1;
constexpr std::uint32_t kLseByp = 1U << 2;
constexpr std::uint32_t kRtcSel = 0x3U << 8;
constexpr std::uint32_t kBdRst = 1U << 16;
// CSR
constexpr std::uint32_t kLsiOn = 1U << 0;
constexpr std::uint32_t kLsiRdy = 1U << 1;
constexpr std::uint32_t kRmvf = 1U << 24;
// Bits 31 to 25. RMVF, bit 24, lies just below them and is not among the flags it clears.
constexpr std::uint32_t kResetFlags = 0xFE000000U;
constexpr std::uint32_t kPowerOnResetFlags = 0x0E000000U;  // BORRSTF, PINRSTF, PORRSTF

constexpr Picoseconds kLsiStop = 93'750'000U;   // 3 LSI cycles at 32 kHz
constexpr Picoseconds kLseStop = 183'105'469U;  // 6 LSE cycles at 32.768 kHz

// Implemented bits of the clock enable and reset registers of the STM32F401.
constexpr std::uint32_t kAhb1Bits = 0x0060109FU;
constexpr std::uint32_t kAhb1LpBits = kAhb1Bits | 0x00018000U;  // + flash interface, SRAM
constexpr std::uint32_t kAhb2Bits = 0x00000080U;
constexpr std::uint32_t kApb1Bits = 0x10E2C80FU;
constexpr std::uint32_t kApb2Bits = 0x00077931U;

constexpr std::uint32_t kPllInMinHz = 1'000'000U;
constexpr std::uint32_t kPllInMaxHz = 2'000'000U;
constexpr std::uint64_t kVcoMinHz = 192'000'000U;
constexpr std::uint64_t kVcoMaxHz = 432'000'000U;
constexpr std::uint64_t kPll48MaxHz = 48'000'000U;

// The datasheet's HSE ranges: an external clock on OSC_IN, and a crystal.
constexpr std::uint32_t kHseBypassMinHz = 1'000'000U;
constexpr std::uint32_t kHseBypassMaxHz = 50'000'000U;
constexpr std::uint32_t kHseCrystalMinHz = 4'000'000U;
constexpr std::uint32_t kHseCrystalMaxHz = 26'000'000U;

// `cycles` periods of a clock at `hz`, rounded up to the next picosecond.
Picoseconds clock_periods(std::uint32_t cycles, std::uint32_t hz) {
  // Adding hz - 1 before the integer division does the rounding up: 6 cycles at 8 MHz give exactly
  // 750,000 ps, at 7 MHz 857,143 ps. `hz` must not be zero.
  return (cycles * kPicosPerSecond + hz - 1) / hz;
}
Picoseconds hse_start_up(const HseClock& hse) {
  return hse.kind == HseClock::Kind::Crystal ? Rcc::kHseCrystalStartUp
                                             : clock_periods(Rcc::kHseReadyCycles, hse.hz);
}

struct PllSettings {
  std::uint32_t m, n, p, q;
  bool from_hse;
};
// Turns the PLLCFGR fields into usable numbers. PLLP is stored as a code, so 0 to 3 become
// division by 2, 4, 6 and 8; the other dividers are taken as written, zero included. The reset
// word 0x24003010 gives M 16, N 192, P 2, Q 4, fed from HSI.
PllSettings pll_settings(std::uint32_t pllcfgr) {
  return {pllcfgr & 0x3FU, (pllcfgr >> 6) & 0x1FFU, 2U * (((pllcfgr >> 16) & 0x3U) + 1U),
          (pllcfgr >> 24) & 0xFU, (pllcfgr & kPllSrcHse) != 0};
}

// HPRE values below 8 leave the clock undivided. Division by 32 does not exist, hence the jump in
// the table: 11 gives a shift of 4 (divide by 16), 12 a shift of 6 (divide by 64).
unsigned ahb_shift(std::uint32_t hpre) {
  constexpr std::array<unsigned, 8> kShifts{1, 2, 3, 4, 6, 7, 8, 9};
  return hpre < 8 ? 0 : kShifts[hpre - 8];
}
// PPRE values below 4 leave the clock undivided; 4 to 7 give shifts of 1 to 4, so division by 2 to
// 16.
unsigned apb_shift(std::uint32_t ppre) {
  return ppre < 4 ? 0 : ppre - 3;
}

}  // namespace

std::string HseClock::check() const {
  const bool crystal = kind == Kind::Crystal;
  const std::uint32_t low = crystal ? kHseCrystalMinHz : kHseBypassMinHz;
  const std::uint32_t high = crystal ? kHseCrystalMaxHz : kHseBypassMaxHz;
  // Both ends of the range are accepted: a crystal at exactly 26 MHz passes.
  if (hz >= low && hz <= high) {
    return {};
  }
  return std::string(crystal ? "an HSE crystal" : "an external HSE clock (bypass)") + " runs at " +
         format_hz(low) + " to " + format_hz(high) + ", not " + format_hz(hz);
}

std::string format_hz(std::uint64_t hz) {
  std::string text = std::to_string(hz / 1'000'000U);
  if (const std::uint64_t fraction = hz % 1'000'000U; fraction != 0) {
    // Adding a million keeps the leading zeros of the fraction: 8,032,000 Hz leaves 32,000, which
    // becomes "1032000", then "032000", and the text ends as "8.032 MHz". The fraction is not zero
    // here, so the loop stops at a non-zero digit.
    std::string digits = std::to_string(fraction + 1'000'000U).substr(1);
    while (digits.back() == '0') {
      digits.pop_back();
    }
    text += '.' + digits;
  }
  return text + " MHz";
}

// The initialisers of `hse_` read `hse_clock_`, so that member has to stay declared before `hse_`
// in the class. At this point it holds its default, bypass at 8 MHz; `set_hse` replaces the timing
// later.
Rcc::Rcc(std::string_view name, Timeline& timeline, Diagnostics& diagnostics)
    : RegisterPeripheral(regs_),
      timeline_(timeline),
      diagnostics_(diagnostics),
      regs_(name, registers(), diagnostics),
      hsi_(timeline, kHsiStartUp, kOscillatorStop, true,
           [this](bool ready) { ready_changed(rcc::kCr, kHsiRdy, kHsiRdyF, ready); }),
      hse_(timeline, hse_start_up(hse_clock_), clock_periods(kHseReadyCycles, hse_clock_.hz), false,
           [this](bool ready) {
             ready_changed(rcc::kCr, kHseRdy, kHseRdyF, ready);
             update_sources();  // a PLL on HSE has its input now, or loses it
           }),
      pll_(timeline, kPllLockTime, kOscillatorStop, false,
           [this](bool ready) { ready_changed(rcc::kCr, kPllRdy, kPllRdyF, ready); }),
      plli2s_(timeline, kPllLockTime, kOscillatorStop, false,
              [this](bool ready) { ready_changed(rcc::kCr, kPllI2sRdy, kPllI2sRdyF, ready); }),
      lsi_(timeline, kLsiStartUp, kLsiStop, false,
           [this](bool ready) { ready_changed(rcc::kCsr, kLsiRdy, kLsiRdyF, ready); }),
      lse_(timeline, kLseStartUp, kLseStop, false,
           [this](bool ready) { ready_changed(rcc::kBdcr, kLseRdy, kLseRdyF, ready); }) {
  // The starting frequency has to be set here, because `clocks_` already holds the HSI values and
  // `update_clocks` does nothing while the result is the same.
  timeline_.set_core_hz(clocks_.hclk);
  regs_.set_change_listener([this] {
    // The ready interrupts: a CIR flag with its enable, 8 bits up.
    const std::uint32_t cir = regs_.get(rcc::kCir);
    // With HSERDYF (bit 3) and its enable (bit 11) set, CIR is 0x0808 and the AND leaves 0x08, so
    // the request is high. Clearing either bit lowers it. The mask keeps CSSF, bit 7, out of the
    // result.
    requests_.drive(0, (cir & (cir >> 8) & 0x3FU) != 0);
  });
}

// Builds the register table. The `writable` masks leave out the status bits (the ready flags, SWS,
// the CIR flags, the reset flags), so software cannot set them and they change only through this
// class. Command bits such as RMVF and the CIR clear bits are left out too, so their handlers must
// look at the written word, not the stored one.
std::vector<RegisterSpec> Rcc::registers() {
  const auto on = [this](void (Rcc::*handler)(std::uint32_t, std::uint32_t, std::uint32_t)) {
    return std::bind_front(handler, this);
  };
  // The four reset registers share one handler, so each binds its own offset as the first argument
  // to tell the listeners which register was written.
  const auto on_reset = [this](std::uint32_t offset) {
    return std::bind_front(&Rcc::reset_written, this, offset);
  };
  constexpr std::uint32_t kCrReset = kHsiOn | kHsiRdy | kHsiTrimDefault | (kHsiCalibration << 8);
  return {
      {.offset = rcc::kCr,
       .name = "CR",
       .reset = kCrReset,
       .writable = 0x050D00F9U,
       .on_write = on(&Rcc::cr_written),
       .unmodelled = {{1U << 19, "CSSON", "clock security system"}}},
      {.offset = rcc::kPllcfgr,
       .name = "PLLCFGR",
       .reset = 0x24003010U,
       .writable = 0x0F437FFFU,
       .on_write = on(&Rcc::pllcfgr_written)},
      {.offset = rcc::kCfgr,
       .name = "CFGR",
       .writable = 0xFFFFFCF3U,
       .on_write = on(&Rcc::cfgr_written),
       .unmodelled = {{0x001F0000U, "RTCPRE", "HSE division for the RTC"},
                      {0x00600000U, "MCO1", "clock output 1"},
                      {0x00800000U, "I2SSRC", "I2S clock source"},
                      {0x07000000U, "MCO1PRE", "clock output 1 prescaler"},
                      {0x38000000U, "MCO2PRE", "clock output 2 prescaler"},
                      {0xC0000000U, "MCO2", "clock output 2"}}},
      {.offset = rcc::kCir,
       .name = "CIR",
       .writable = 0x00003F00U,
       .on_write = on(&Rcc::cir_written)},
      {.offset = rcc::kAhb1rstr,
       .name = "AHB1RSTR",
       .writable = kAhb1Bits,
       .on_write = on_reset(rcc::kAhb1rstr)},
      {.offset = rcc::kAhb2rstr,
       .name = "AHB2RSTR",
       .writable = kAhb2Bits,
       .on_write = on_reset(rcc::kAhb2rstr)},
      {.offset = rcc::kApb1rstr,
       .name = "APB1RSTR",
       .writable = kApb1Bits,
       .on_write = on_reset(rcc::kApb1rstr)},
      {.offset = rcc::kApb2rstr,
       .name = "APB2RSTR",
       .writable = kApb2Bits,
       .on_write = on_reset(rcc::kApb2rstr)},
      {.offset = rcc::kAhb1enr, .name = "AHB1ENR", .writable = kAhb1Bits},
      {.offset = rcc::kAhb2enr, .name = "AHB2ENR", .writable = kAhb2Bits},
      {.offset = rcc::kApb1enr, .name = "APB1ENR", .writable = kApb1Bits},
      {.offset = rcc::kApb2enr, .name = "APB2ENR", .writable = kApb2Bits},
      {.offset = rcc::kAhb1lpenr,
       .name = "AHB1LPENR",
       .reset = kAhb1LpBits,
       .writable = kAhb1LpBits},
      {.offset = rcc::kAhb2lpenr, .name = "AHB2LPENR", .reset = kAhb2Bits, .writable = kAhb2Bits},
      {.offset = rcc::kApb1lpenr, .name = "APB1LPENR", .reset = kApb1Bits, .writable = kApb1Bits},
      {.offset = rcc::kApb2lpenr, .name = "APB2LPENR", .reset = kApb2Bits, .writable = kApb2Bits},
      {.offset = rcc::kBdcr,
       .name = "BDCR",
       .writable = 0x00018305U,
       .on_write = on(&Rcc::bdcr_written),
       .unmodelled = {{1U << 15, "RTCEN", "the RTC"}}},
      {.offset = rcc::kCsr,
       .name = "CSR",
       .reset = kPowerOnResetFlags,
       .writable = kLsiOn,
       .on_write = on(&Rcc::csr_written)},
      {.offset = rcc::kSscgr, .name = "SSCGR", .writable = 0xCFFFFFFFU},
      {.offset = rcc::kPlli2scfgr,
       .name = "PLLI2SCFGR",
       .reset = 0x20003000U,
       .writable = 0x70007FC0U},
      {.offset = rcc::kDckcfgr,
       .name = "DCKCFGR",
       .writable = kTimPre,
       .unmodelled = {{kTimPre, "TIMPRE",
                       "the timers' clock at four times PCLKx once APBx is divided by 4 or more "
                       "(they keep twice PCLKx)"}}},
  };
}

// No register here has a read side effect.
bool Rcc::read_repeatable(std::uint32_t offset) const {
  return regs_.plain_read(offset);
}

bool Rcc::clock_enabled(ClockGate gate) const {
  return ((regs_.get(gate.rcc_offset) >> gate.bit) & 1U) != 0;
}

void Rcc::add_clock_listener(std::function<void()> listener) {
  clock_listeners_.push_back(std::move(listener));
}

// Gives the level of the reset bit, while the reset listeners are told only of its rising edge.
bool Rcc::held_in_reset(ResetLine line) const {
  return ((regs_.get(line.rcc_offset) >> line.bit) & 1U) != 0;
}

void Rcc::reset() {
  reset_clocks(true);
}

// The backup domain (BDCR, the LSE) and the reset flags survive a system reset; PINRSTF and the
// cause's flag (SFTRSTF, IWDGRSTF, WWDGRSTF) record it.
void Rcc::system_reset() {
  constexpr std::uint32_t kPinRstF = 1U << 26;
  // Must be read before `reset_clocks`, which puts the cause back to Software for the next reset.
  const std::uint32_t cause = next_reset_cause_ == ResetCause::IndependentWatchdog ? 1U << 29
                              : next_reset_cause_ == ResetCause::WindowWatchdog    ? 1U << 30
                                                                                   : 1U << 28;
  // Both words are saved before `reset_clocks`, which returns every register to its reset value.
  // The LSE's ready flag is left alone by that call, so it still agrees with the BDCR put back
  // afterwards.
  const std::uint32_t bdcr = regs_.get(rcc::kBdcr);
  const std::uint32_t flags = regs_.get(rcc::kCsr) & kResetFlags;
  reset_clocks(false);
  regs_.set(rcc::kBdcr, bdcr);
  // The register reset has just loaded the power-on flags into CSR; they are masked out so that
  // flags cleared earlier through RMVF do not come back. Flags add up over resets: 0x0E000000
  // after power-on becomes 0x1E000000 after a software reset.
  regs_.set(rcc::kCsr, (regs_.get(rcc::kCsr) & ~kResetFlags) | flags | kPinRstF | cause);
}

// The latch is needed as well as the start: `csr_written` consults it, so a later write with LSION
// clear does not stop the LSI. `reset_clocks` releases it.
void Rcc::keep_lsi_running() {
  lsi_kept_running_ = true;
  lsi_.set_running(true);
}

void Rcc::reset_clocks(bool backup_domain) {
  // A switch still pending from before the reset would otherwise run `complete_switch` later and
  // could move the core off HSI.
  if (switch_.event) {
    timeline_.cancel(*switch_.event);
    switch_.event.reset();
  }
  regs_.reset();
  for (ReadyFlag* flag : {&hsi_, &hse_, &pll_, &plli2s_, &lsi_}) {
    flag->reset();
  }
  if (backup_domain) {
    lse_.reset();
  }
  // The reset value of CR has HSIRDY set, so the bit is taken back when `hsi_` is not ready, to
  // keep the two in agreement.
  if (!hsi_.ready()) {
    regs_.clear_bits(rcc::kCr, kHsiRdy);  // held off by a fault
  }
  // The source is set directly, without the delay of `request_switch`. It matches the SW and SWS
  // fields, both 0 after the register reset, and must come before `update_clocks`, which computes
  // from it.
  sws_ = Source::Hsi;
  switch_.target = Source::Hsi;
  lsi_kept_running_ = false;
  next_reset_cause_ = ResetCause::Software;
  update_clocks();
}

void Rcc::add_reset_listener(std::function<void(ResetLine)> listener) {
  reset_listeners_.push_back(std::move(listener));
}

void Rcc::set_hse(const HseClock& hse) {
  hse_clock_ = hse;
  // Start-up and stop time both depend on the board's clock: an 8 MHz crystal gets 2 ms and 750
  // ns, an 8 MHz bypass clock 750 ns for both.
  hse_.set_timing(hse_start_up(hse), clock_periods(kHseReadyCycles, hse.hz));
}

void Rcc::set_hsi_never_ready(bool on) {
  hsi_.set_never_ready(on);
}
void Rcc::set_pll_never_ready(bool on) {
  pll_.set_never_ready(on);
}
bool Rcc::pll_on() const {
  return regs_.bits_set(rcc::kCr, kPllOn);
}

void Rcc::cr_written(std::uint32_t before, std::uint32_t after, std::uint32_t) {
  // `cr` collects the corrections to the stored word. What counts is `sws_`, the source in use,
  // not the one SW asks for. With the core on a PLL fed by HSE, a write of 0 to CR leaves HSEON
  // and PLLON set, while HSION clears.
  std::uint32_t cr = after;
  // A clock the system runs on, directly or through the PLL, cannot be stopped.
  const bool pll_from_hsi = (regs_.get(rcc::kPllcfgr) & kPllSrcHse) == 0;
  if (sws_ == Source::Hsi || (sws_ == Source::Pll && pll_from_hsi)) {
    cr |= kHsiOn;
  }
  if (sws_ == Source::Hse || (sws_ == Source::Pll && !pll_from_hsi)) {
    cr |= kHseOn;
  }
  if (sws_ == Source::Pll) {
    cr |= kPllOn;
  }
  // HSEBYP can change only while HSE is off.
  if ((before & kHseOn) != 0) {
    cr = (cr & ~kHseByp) | (before & kHseByp);
  }
  // Must be stored before `update_sources`, which reads CR from the register file and not from
  // `cr`.
  if (cr != after) {
    regs_.set(rcc::kCr, cr);
  }
  // HSE and PLL settings are checked only when the enable bit goes from 0 to 1, so other writes to
  // CR do not repeat the reports.
  if ((cr & kHseOn) != 0 && (before & kHseOn) == 0) {
    check_hse_mode(cr);
  }
  if ((cr & kPllOn) != 0 && (before & kPllOn) == 0) {
    check_pll_configuration();
  }
  update_sources();
}

// The HSE oscillates only as the board's HSE needs it: bypass for a clock on OSC_IN, the
// oscillator for a crystal.
bool Rcc::hse_oscillates(std::uint32_t cr) const {
  const bool bypass = (cr & kHseByp) != 0;
  return (cr & kHseOn) != 0 && bypass == (hse_clock_.kind == HseClock::Kind::Bypass);
}

void Rcc::check_hse_mode(std::uint32_t cr) {
  if (hse_oscillates(cr)) {
    return;
  }
  if (hse_clock_.kind == HseClock::Kind::Bypass) {
    diagnostics_.report(name(), "HSEON set without HSEBYP, but this board's HSE is the " +
                                    format_hz(hse_clock_.hz) +
                                    " clock of the debug probe on OSC_IN: the oscillator is not "
                                    "modelled driven by a clock and HSERDY never sets (set "
                                    "HSEBYP before HSEON)");
  } else {
    diagnostics_.report(name(), "HSEON set with HSEBYP, but this board's HSE is a " +
                                    format_hz(hse_clock_.hz) +
                                    " crystal: bypass gives no clock and HSERDY never sets (clear "
                                    "HSEBYP before HSEON)");
  }
}

void Rcc::pllcfgr_written(std::uint32_t before, std::uint32_t after, std::uint32_t) {
  // Writing the value already held is accepted silently, even while the PLL is on.
  if (after == before) {
    return;
  }
  // PLLON covers the time before lock, when the ready flag is still clear; the ready flag covers
  // the 375 ns after PLLON clears. The new word is already stored, so ignoring the write means
  // putting the old one back.
  if (pll_on() || pll_.ready()) {
    regs_.set(rcc::kPllcfgr, before);
    diagnostics_.report(name(),
                        "PLLCFGR written while the PLL is on; the write is ignored (clear PLLON "
                        "and wait for PLLRDY to clear before configuring the PLL)");
    return;
  }
  // The main PLL is off here, but PLLI2S may be on, and it takes its input and PLLM from this
  // register.
  update_sources();
}

void Rcc::cfgr_written(std::uint32_t before, std::uint32_t after, std::uint32_t) {
  // Only SW goes back to its old value; the prescalers in the same write take effect.
  if ((after & kSwMask) == kSwMask) {
    regs_.set(rcc::kCfgr, (after & ~kSwMask) | (before & kSwMask));
    diagnostics_.report(name(), "CFGR.SW = 3 selects no clock source; the switch is ignored");
  }
  // The switch is only scheduled here, so `update_clocks` applies the new prescalers at once to
  // the source still in use.
  request_switch();
  update_clocks();
}

// The clear bits are not stored, so they come from `written`. A write of 0x00080000 shifts down to
// 0x08 and clears HSERDYF. CSSC lies outside the six-bit mask and is handled apart.
void Rcc::cir_written(std::uint32_t, std::uint32_t, std::uint32_t written) {
  const std::uint32_t flags = (written >> 16) & 0x3FU;
  regs_.clear_bits(rcc::kCir, flags | ((written & kCssC) != 0 ? kCssF : 0U));
}

void Rcc::csr_written(std::uint32_t, std::uint32_t after, std::uint32_t written) {
  if ((written & kRmvf) != 0) {
    regs_.clear_bits(rcc::kCsr, kResetFlags);
  }
  // The LSI stops only when LSION is clear and the watchdog has not claimed it.
  lsi_.set_running((after & kLsiOn) != 0 || lsi_kept_running_);
}

void Rcc::bdcr_written(std::uint32_t before, std::uint32_t after, std::uint32_t) {
  // With the backup domain protected, the write is undone without a report.
  if (!backup_writable_) {
    regs_.set(rcc::kBdcr, before);
    return;
  }
  std::uint32_t bdcr = after;
  if ((after & kBdRst) != 0) {
    // BDRST drops everything else in the word, LSEON included, so the LSE is stopped below. LSERDY
    // stays until `lse_` reports that it has stopped.
    bdcr = kBdRst | (after & kLseRdy);
  }
  // LSEBYP can change only while the LSE is off; RTCSEL, once set, only by a backup-domain reset.
  if ((before & kLseOn) != 0) {
    bdcr = (bdcr & ~kLseByp) | (before & kLseByp);
  }
  // With RTCSEL at 1, a write of 2 leaves 1 in place. A write that sets BDRST is exempt, as it has
  // just cleared the field.
  if ((before & kRtcSel) != 0 && (bdcr & kBdRst) == 0) {
    bdcr = (bdcr & ~kRtcSel) | (before & kRtcSel);
  }
  if (bdcr != after) {
    regs_.set(rcc::kBdcr, bdcr);
  }
  const bool lse_on = (bdcr & kLseOn) != 0;
  if (lse_on && (before & kLseOn) == 0 && (bdcr & kLseByp) != 0) {
    diagnostics_.report(name(),
                        "LSEON set with LSEBYP, but this board's LSE is a 32.768 kHz "
                        "crystal: bypass gives no clock and LSERDY never sets (clear "
                        "LSEBYP before LSEON)");
  }
  lse_.set_running(lse_on && (bdcr & kLseByp) == 0);
}

// Only bits going from 0 to 1 are announced: with 0x1 stored, a write of 0x5 reports bit 2 alone.
// Clearing a bit calls no listener; a peripheral sees that through `held_in_reset`.
void Rcc::reset_written(std::uint32_t rstr_offset, std::uint32_t before, std::uint32_t after,
                        std::uint32_t) {
  const std::uint32_t raised = after & ~before;
  for (std::uint32_t bit = 0; bit < 32; ++bit) {
    if ((raised & (1U << bit)) == 0) {
      continue;
    }
    for (const auto& listener : reset_listeners_) {
      listener({rstr_offset, bit});
    }
  }
}

// Decides whether the PLL can lock at all. Frequencies out of range and a bad PLLQ are only
// reported by `check_pll_configuration` and do not stop it. Requiring PLLM of at least 2 also
// keeps zero out of the divisions by it.
bool Rcc::pll_configuration_valid() const {
  const PllSettings pll = pll_settings(regs_.get(rcc::kPllcfgr));
  return pll.m >= 2 && pll.n >= 2;
}

// Recomputes the run state of both oscillators and both PLLs from the registers and HSE's ready
// state, so it can be called after any change without knowing what changed.
void Rcc::update_sources() {
  const std::uint32_t cr = regs_.get(rcc::kCr);
  const bool hsi_on = (cr & kHsiOn) != 0;
  hse_.set_running(hse_oscillates(cr));
  // With HSE as source the PLLs wait for it to be ready, and its ready callback calls this method
  // again to start them. With HSI, HSION is enough.
  const bool pll_input = (regs_.get(rcc::kPllcfgr) & kPllSrcHse) != 0 ? hse_.ready() : hsi_on;
  hsi_.set_running(hsi_on);
  pll_.set_running((cr & kPllOn) != 0 && pll_input && pll_configuration_valid());
  // PLLI2S shares PLLM with the main PLL but not PLLN, so only PLLM is tested.
  plli2s_.set_running((cr & kPllI2sOn) != 0 && pll_input &&
                      pll_settings(regs_.get(rcc::kPllcfgr)).m >= 2);
}

void Rcc::check_pll_configuration() {
  const PllSettings pll = pll_settings(regs_.get(rcc::kPllcfgr));
  // Returns before the divisions below, which a PLLM of 0 would break.
  if (!pll_configuration_valid()) {
    diagnostics_.report(name(), "PLL switched on with PLLM " + std::to_string(pll.m) +
                                    " and PLLN " + std::to_string(pll.n) +
                                    ", a wrong configuration: the PLL will not lock");
    return;
  }
  const std::uint64_t source_hz = pll_source_hz();
  const std::uint64_t input = source_hz / pll.m;
  // Multiplying first avoids carrying a rounding error: 16 MHz with M 12 and N 192 gives
  // 256,000,000 Hz, where `input` times N would give 255,999,936. The product exceeds 32 bits,
  // hence the 64-bit type.
  const std::uint64_t vco = source_hz * pll.n / pll.m;
  if (input < kPllInMinHz || input > kPllInMaxHz) {
    diagnostics_.report(name(), std::string("PLL input (") + (pll.from_hse ? "HSE" : "HSI") +
                                    " / PLLM) is " + format_hz(input) +
                                    ", outside the 1 to 2 MHz the VCO needs");
  }
  if (vco < kVcoMinHz || vco > kVcoMaxHz) {
    diagnostics_.report(name(), "PLL VCO (input x PLLN) is " + format_hz(vco) +
                                    ", outside its 192 to 432 MHz range");
  }
  // Testing PLLQ first also keeps a zero out of the division in the next branch. A 336 MHz VCO
  // passes with PLLQ 7 (48 MHz) and is reported with 6 (56 MHz).
  if (pll.q < 2) {
    diagnostics_.report(name(), "PLLQ " + std::to_string(pll.q) + " is a wrong configuration");
  } else if (vco / pll.q > kPll48MaxHz) {
    diagnostics_.report(
        name(), "PLL48CK (VCO / PLLQ) is " + format_hz(vco / pll.q) + ", above its 48 MHz maximum");
  }
}

// Copies a change of a ready flag into its status register. Losing readiness clears the status bit
// only; a CIR flag already set stays until software clears it, and the system clock source is not
// changed here.
void Rcc::ready_changed(std::uint32_t reg, std::uint32_t flag, unsigned cir_flag, bool ready) {
  if (!ready) {
    regs_.clear_bits(reg, flag);
    return;
  }
  regs_.set_bits(reg, flag);
  if (regs_.bits_set(rcc::kCir, cir_flag << 8)) {
    regs_.set_bits(rcc::kCir, cir_flag);
  }
  // SW may have been waiting for this source, so the request is tried again.
  request_switch();
}

bool Rcc::source_ready(Source source) const {
  switch (source) {
    case Source::Hsi:
      return hsi_.ready();
    case Source::Pll:
      return pll_.ready();
    case Source::Hse:
      return hse_.ready();
  }
  return false;
}

Rcc::Source Rcc::requested_source() const {
  // The cast works because the `Source` values are the SW codes. Code 3 has no enumerator, and
  // `cfgr_written` puts the old SW back when it is written.
  return static_cast<Source>(regs_.get(rcc::kCfgr) & kSwMask);
}

// Called after each CFGR write and whenever a source becomes ready. A switch already under way to
// the same target keeps its time; one to another target is cancelled, and if SW is back at the
// source in use, nothing replaces it.
void Rcc::request_switch() {
  const Source target = requested_source();
  if (switch_.event) {
    if (switch_.target == target) {
      return;
    }
    timeline_.cancel(*switch_.event);
    switch_.event.reset();
  }
  // A source that is not ready yet is switched to when its ready flag sets.
  if (target == sws_ || !source_ready(target)) {
    return;
  }
  switch_.target = target;
  switch_.event = timeline_.schedule_in(kSwitchCycles, [this, target] {
    // The event has run, so its id is dropped first; otherwise later requests would take the
    // switch as still pending.
    switch_.event.reset();
    complete_switch(target);
  });
}

void Rcc::complete_switch(Source target) {
  // The source may have stopped during the switch delay. The core then stays where it is, and SW
  // keeps the request for the next time a source becomes ready.
  if (!source_ready(target)) {
    return;
  }
  sws_ = target;
  const std::uint32_t cfgr = regs_.get(rcc::kCfgr);
  regs_.set(rcc::kCfgr,
            (cfgr & ~(kSwMask << kSwsShift)) | (static_cast<std::uint32_t>(target) << kSwsShift));
  update_clocks();
}

std::uint32_t Rcc::pll_source_hz() const {
  return (regs_.get(rcc::kPllcfgr) & kPllSrcHse) != 0 ? hse_clock_.hz : kHsiHz;
}

// HSE at 8 MHz with M 4, N 168 and P 4 gives 84 MHz. The divisor is not zero when the core runs on
// the PLL: `update_sources` runs it only with a valid PLLM, and `pllcfgr_written` refuses changes
// while it is ready.
std::uint64_t Rcc::pll_output_hz() const {
  const PllSettings pll = pll_settings(regs_.get(rcc::kPllcfgr));
  return static_cast<std::uint64_t>(pll_source_hz()) * pll.n /
         (static_cast<std::uint64_t>(pll.m) * pll.p);
}

std::uint32_t Rcc::sysclk_source_hz() const {
  switch (sws_) {
    case Source::Hsi:
      break;
    case Source::Hse:
      return hse_clock_.hz;
    case Source::Pll:
      return static_cast<std::uint32_t>(pll_output_hz());
  }
  return kHsiHz;
}

Rcc::Clocks Rcc::compute_clocks() const {
  const std::uint32_t cfgr = regs_.get(rcc::kCfgr);
  Clocks c{};
  c.sysclk = sysclk_source_hz();
  // Both APB clocks derive from HCLK, after the AHB prescaler. SYSCLK at 84 MHz with HPRE 0, PPRE1
  // 4 and PPRE2 0 gives HCLK 84, PCLK1 42 and PCLK2 84 MHz.
  c.hclk = c.sysclk >> ahb_shift((cfgr >> 4) & 0xFU);
  c.pclk1 = c.hclk >> apb_shift((cfgr >> 10) & 0x7U);
  c.pclk2 = c.hclk >> apb_shift((cfgr >> 13) & 0x7U);
  return c;
}

void Rcc::update_clocks() {
  const Clocks next = compute_clocks();
  // If no frequency changed, nothing is reported and no listener is called, even when the source
  // itself has changed.
  if (next == clocks_) {
    return;
  }
  const Clocks before = clocks_;
  // Stored before anything is told, so a listener that asks for a clock gets the new value; the
  // old values are kept for `check_limit`.
  clocks_ = next;
  check_limit("SYSCLK", before.sysclk, next.sysclk, kMaxHclkHz,
              "choose PLL dividers for at most 84 MHz");
  check_limit("HCLK", before.hclk, next.hclk, kMaxHclkHz, "raise the AHB prescaler (HPRE)");
  check_limit("PCLK1 (APB1)", before.pclk1, next.pclk1, kMaxPclk1Hz,
              "raise the APB1 prescaler (PPRE1) before the clock goes up");
  check_limit("PCLK2 (APB2)", before.pclk2, next.pclk2, kMaxPclk2Hz,
              "raise the APB2 prescaler (PPRE2) before the clock goes up");
  // The order matters: the timeline takes the new core frequency first, then the ready flags,
  // whose delays are given in picoseconds, and the listeners last.
  timeline_.set_core_hz(next.hclk);
  for (ReadyFlag* flag : {&hsi_, &hse_, &pll_, &plli2s_, &lsi_, &lse_}) {
    flag->clock_changed();
  }
  for (const auto& listener : clock_listeners_) {
    listener();
  }
}

void Rcc::check_limit(const char* clock, std::uint32_t before, std::uint32_t after,
                      std::uint32_t limit, const char* remedy) {
  // A clock exactly at its limit passes. One that is too fast is reported when its value changes,
  // not again when only another clock moves.
  if (after <= limit || after == before) {
    return;
  }
  diagnostics_.report(name(), std::string(clock) + " is " + format_hz(after) + ", above its " +
                                  format_hz(limit) + " maximum; " + remedy);
}

}  // namespace quarvel::sim
