/*
 * Models the regulator's voltage scale and checks HCLK against the limit that scale allows. It
 * works through Rcc: the PLL's state decides which scale is active, a clock listener triggers the
 * HCLK check, and the DBP bit of CR is passed on as write access to the backup domain.
 */
#include "peripherals/pwr.h"

#include <functional>
#include <string>

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kCr = 0x00;
constexpr std::uint32_t kCsr = 0x04;
constexpr std::uint32_t kDbp = 1U << 8;
constexpr unsigned kVosShift = 14;
constexpr std::uint32_t kVosMask = 0x3U << kVosShift;
// 0x8000, used both as the reset value of CR and as the one bit that tells scale 2 from scale 3.
constexpr std::uint32_t kVosScale2 = 0x2U << kVosShift;
constexpr std::uint32_t kVosRdy = 1U << 14;

}  // namespace

Pwr::Pwr(std::string_view name, Diagnostics& diagnostics, Rcc& rcc)
    : RegisterPeripheral(regs_),
      diagnostics_(diagnostics),
      rcc_(rcc),
      regs_(name, registers(), diagnostics),
      last_hclk_(rcc.hclk_hz()) {
  rcc_.add_clock_listener([this] { check_hclk(); });
}

std::vector<RegisterSpec> Pwr::registers() {
  // The regulator reaches the VOS scale once the PLL runs; it is in scale 3 before.
  const auto csr_read = [this](std::uint32_t stored) {
    // Worked out at each read, so the stored CSR needs no update when the PLL changes.
    return stored | (rcc_.pll_on() && rcc_.pll_ready() ? kVosRdy : 0U);
  };
  return {
      {.offset = kCr,
       .name = "CR",
       .reset = kVosScale2,
       .writable = 0x0000EFF3U,
       .on_write = std::bind_front(&Pwr::cr_written, this)},
      {.offset = kCsr, .name = "CSR", .writable = 0x00000300U, .on_read = csr_read},
  };
}

// No register here has a read side effect.
bool Pwr::read_repeatable(std::uint32_t offset) const {
  return regs_.plain_read(offset);
}

unsigned Pwr::programmed_scale() const {
  // 0b00 and 0b01 select scale 3, 0b10 and 0b11 scale 2.
  return (regs_.get(kCr) & kVosScale2) != 0 ? 2U : 3U;
}

unsigned Pwr::active_scale() const {
  return rcc_.pll_on() ? programmed_scale() : 3U;
}

std::uint32_t Pwr::max_hclk_hz(unsigned scale) {
  return scale == 2 ? 84'000'000U : 60'000'000U;
}

void Pwr::reset() {
  regs_.reset();
  // DBP is clear in the reset value of CR, and Rcc has to be told so.
  rcc_.set_backup_domain_writable(false);
}

void Pwr::cr_written(std::uint32_t before, std::uint32_t after, std::uint32_t) {
  if (((before ^ after) & kVosMask) != 0 && rcc_.pll_on()) {
    // Just the VOS bits go back; the rest of the write stands. With CR at 0x8000 and the PLL on,
    // writing 0x0100 leaves 0x8100: still scale 2, with DBP now set.
    regs_.set(kCr, (after & ~kVosMask) | (before & kVosMask));
    diagnostics_.report(name(),
                        "VOS written while the PLL is on; the change is ignored (select the "
                        "regulator scale before enabling the PLL)");
  }
  rcc_.set_backup_domain_writable((after & kDbp) != 0);
}

void Pwr::check_hclk() {
  const std::uint32_t hclk = rcc_.hclk_hz();
  // The listener can run with HCLK unchanged; comparing with the last value avoids repeating a
  // report for the same frequency.
  if (hclk == last_hclk_) {
    return;
  }
  last_hclk_ = hclk;
  const unsigned scale = active_scale();
  if (hclk <= max_hclk_hz(scale)) {
    return;
  }
  diagnostics_.report(name(), "HCLK " + format_hz(hclk) + " is above the " +
                                  format_hz(max_hclk_hz(scale)) + " maximum of regulator scale " +
                                  std::to_string(scale) + " (select scale 2 in VOS)");
}

}  // namespace quarvel::sim
