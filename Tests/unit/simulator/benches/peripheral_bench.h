// The clock and pin models of the board's description wired together as on the board, driven
// directly through their registers with the timeline advanced by hand (no CPU).
#ifndef QUARVEL_TESTS_PERIPHERAL_BENCH_H
#define QUARVEL_TESTS_PERIPHERAL_BENCH_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "board/board_description.h"
#include "board/chip.h"
#include "core/diagnostics.h"
#include "core/timeline.h"
#include "peripherals/exti.h"
#include "peripherals/flash_interface.h"
#include "peripherals/gpio.h"
#include "peripherals/pwr.h"
#include "peripherals/rcc.h"
#include "peripherals/syscfg.h"
#include "peripherals/usart.h"

namespace quarvel::sim::testing {

// Register offsets and values used by the sequences below.
namespace reg {
constexpr std::uint32_t kRccCr = 0x00, kRccPllcfgr = 0x04, kRccCfgr = 0x08, kRccApb1enr = 0x40;
constexpr std::uint32_t kHsiOn = 1U << 0, kHsiRdy = 1U << 1, kPllOn = 1U << 24, kPllRdy = 1U << 25;
constexpr std::uint32_t kSwPll = 0x2U, kSwsMask = 0xCU, kSwsPll = 0x8U;
constexpr std::uint32_t kPpre1Div2 = 0x4U << 10, kPpre1Div16 = 0x7U << 10, kPpre2Div16 = 0x7U << 13;
constexpr std::uint32_t kPwrEn = 1U << 28;
// M 16, N 336, P 4, Q 7, source HSI: the board's 84 MHz settings.
constexpr std::uint32_t kPllcfgr84MHz = 16U | (336U << 6) | (1U << 16) | (7U << 24);
constexpr std::uint32_t kFlashAcr = 0x00;
constexpr std::uint32_t kLatency2PrefetchCaches = 2U | (1U << 8) | (1U << 9) | (1U << 10);
constexpr std::uint32_t kPwrCr = 0x00, kPwrCsr = 0x04;
constexpr std::uint32_t kVosScale2 = 0x2U << 14, kVosScale3 = 0x1U << 14, kVosRdy = 1U << 14;
}  // namespace reg

struct Bench {
  Timeline timeline;
  Diagnostics diagnostics{timeline};
  // Every change of an NVIC request line: (IRQ, level).
  std::vector<std::pair<int, bool>> irq_changes;
  Chip chip{
      timeline, diagnostics,
      board_peripherals({"RCC", "FLASH", "PWR", "GPIOA", "GPIOC", "SYSCFG", "EXTI", "USART2"}),
      [this](int irq, bool high) { irq_changes.emplace_back(irq, high); }};
  Rcc& rcc = chip.get<Rcc>("RCC");
  FlashInterface& flash = chip.get<FlashInterface>("FLASH");
  Pwr& pwr = chip.get<Pwr>("PWR");
  Gpio& port_a = chip.get<Gpio>("GPIOA");
  Gpio& port_c = chip.get<Gpio>("GPIOC");
  Syscfg& syscfg = chip.get<Syscfg>("SYSCFG");
  Exti& exti = chip.get<Exti>("EXTI");
  Usart& usart = chip.get<Usart>("USART2");

  // Advances the clock by `cycles`, running every event on the way in order.
  void run_for(Cycles cycles) { timeline.run_until(timeline.now() + cycles); }

  // Polls `done` once per cycle, as firmware spinning on a flag; returns the cycles it took.
  Cycles wait_for(const std::function<bool()>& done, Cycles limit = 10'000'000) {
    Cycles waited = 0;
    while (!done() && waited < limit) {
      run_for(1);
      ++waited;
    }
    return waited;
  }

  bool rcc_bits(std::uint32_t offset, std::uint32_t mask) {
    return (rcc.read(offset, 4) & mask) == mask;
  }

  // The manual's sequence for 84 MHz from HSI through the PLL, regulator scale 2.
  void bring_up_84mhz(std::uint32_t latency_acr = reg::kLatency2PrefetchCaches) {
    using namespace reg;
    rcc.write(kRccApb1enr, rcc.read(kRccApb1enr, 4) | kPwrEn, 4);
    pwr.write(kPwrCr, kVosScale2, 4);
    wait_for([&] { return rcc_bits(kRccCr, kHsiRdy); });
    rcc.write(kRccPllcfgr, kPllcfgr84MHz, 4);
    rcc.write(kRccCr, rcc.read(kRccCr, 4) | kPllOn, 4);
    wait_for([&] { return rcc_bits(kRccCr, kPllRdy); });
    flash.write(kFlashAcr, latency_acr, 4);
    rcc.write(kRccCfgr, kPpre1Div16 | kPpre2Div16, 4);
    rcc.write(kRccCfgr, kPpre1Div16 | kPpre2Div16 | kSwPll, 4);
    wait_for([&] { return (rcc.read(kRccCfgr, 4) & kSwsMask) == kSwsPll; });
    rcc.write(kRccCfgr, kPpre1Div2 | kSwPll, 4);
  }

  // The sources of the firmware errors reported so far, e.g. {"FLASH", "RCC"}.
  std::vector<std::string> error_sources() const {
    std::vector<std::string> sources;
    for (const auto& error : diagnostics.errors()) {
      sources.push_back(error.source);
    }
    return sources;
  }
  std::string error_text() const {
    std::string text;
    for (const auto& error : diagnostics.errors()) {
      text += error.source + ": " + error.message + "\n";
    }
    return text;
  }
};

}  // namespace quarvel::sim::testing

#endif  // QUARVEL_TESTS_PERIPHERAL_BENCH_H
