// The timers of the board's description with RCC and the GPIO ports their pins are on, driven
// through their registers with the timeline advanced by hand (no CPU), as RM0368 describes them.
#ifndef QUARVEL_TESTS_TIMER_BENCH_H
#define QUARVEL_TESTS_TIMER_BENCH_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/board_description.h"
#include "board/chip.h"
#include "core/diagnostics.h"
#include "core/timeline.h"
#include "peripherals/gpio.h"
#include "peripherals/rcc.h"
#include "peripherals/timer.h"

namespace quarvel::sim::testing {

namespace tim {
constexpr std::uint32_t kCr1 = 0x00, kCr2 = 0x04, kSmcr = 0x08, kDier = 0x0C, kSr = 0x10,
                        kEgr = 0x14, kCcmr1 = 0x18, kCcmr2 = 0x1C, kCcer = 0x20, kCnt = 0x24,
                        kPsc = 0x28, kArr = 0x2C, kRcr = 0x30, kCcr1 = 0x34, kBdtr = 0x44;
constexpr std::uint32_t kCen = 1U << 0, kUdis = 1U << 1, kUrs = 1U << 2, kOpm = 1U << 3,
                        kDir = 1U << 4, kCms1 = 1U << 5, kCms3 = 3U << 5, kArpe = 1U << 7;
constexpr std::uint32_t kUif = 1U << 0, kCc1if = 1U << 1, kTif = 1U << 6, kCc1of = 1U << 9;
constexpr std::uint32_t kUg = 1U << 0;
constexpr std::uint32_t kPwm1 = 6U << 4, kPwm2 = 7U << 4, kToggle = 3U << 4, kOc1pe = 1U << 3;
constexpr std::uint32_t kCc1e = 1U << 0, kCc1p = 1U << 1, kCc1np = 1U << 3;
constexpr std::uint32_t kMoe = 1U << 15;
}  // namespace tim

struct TimerBench {
  static constexpr std::uint32_t kRccCfgr = 0x08, kRccApb1enr = 0x40, kRccApb2enr = 0x44;

  Timeline timeline;
  Diagnostics diagnostics{timeline};
  // Every change of an NVIC request line: (IRQ, level, cycle).
  struct LineChange {
    int irq;
    bool high;
    Cycles at;
    bool operator==(const LineChange&) const = default;
  };
  std::vector<LineChange> line_changes;
  Chip chip{timeline, diagnostics,
            board_peripherals({"RCC", "GPIOA", "GPIOB", "TIM2", "TIM3", "TIM4", "TIM5", "TIM1",
                               "TIM9", "TIM10", "TIM11"}),
            [this](int irq, bool high) {
              line_changes.push_back({irq, high, timeline.now()});
            }};
  Rcc& rcc = chip.get<Rcc>("RCC");
  Gpio& port_a = chip.get<Gpio>("GPIOA");

  TimerBench() {
    rcc.write(kRccApb1enr, 0xFU, 4);               // TIM2 to TIM5
    rcc.write(kRccApb2enr, 0x1U | 0x7U << 16, 4);  // TIM1, TIM9 to TIM11
  }
  Timer& timer(std::string_view name) { return chip.get<Timer>(name); }
  void run_to(Cycles at) { timeline.run_until(at); }
  // The APB prescalers: PPRE1 and PPRE2 codes of CFGR (0: /1, 4: /2 ... 7: /16).
  void set_apb_prescalers(std::uint32_t ppre1, std::uint32_t ppre2) {
    rcc.write(kRccCfgr, ppre1 << 10 | ppre2 << 13, 4);
  }
  // PSC and ARR loaded by an update (UG with URS, so no flag), then the counter enabled with
  // `cr1`; returns the cycle it started at.
  Cycles start(Timer& t, std::uint32_t psc, std::uint32_t arr, std::uint32_t cr1 = 0) {
    using namespace tim;
    t.write(kCr1, kUrs | (cr1 & ~kCen), 4);
    t.write(kPsc, psc, 4);
    t.write(kArr, arr, 4);
    t.write(kEgr, kUg, 4);
    t.write(kCr1, cr1 | kCen, 4);
    return timeline.now();
  }
  // The cycles at which `flag` of SR set, `count` times, each cleared when seen; stops early
  // when nothing more is due before `limit`.
  std::vector<Cycles> flag_times(Timer& t, std::uint32_t flag, std::size_t count,
                                 Cycles limit = 100'000'000) {
    std::vector<Cycles> times;
    while (times.size() < count) {
      const auto next = timeline.next_event();
      if (!next || *next > limit) {
        break;
      }
      run_to(*next);
      if ((t.read(tim::kSr, 4) & flag) != 0) {
        times.push_back(timeline.now());
        t.write(tim::kSr, ~flag, 4);
      }
    }
    return times;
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

#endif  // QUARVEL_TESTS_TIMER_BENCH_H
