// The SysTick timer of the Cortex-M4: a 24-bit down-counter clocked by the core clock
// (CLKSOURCE = 1) or by HCLK / 8 (CLKSOURCE = 0, the external reference on the STM32F401).
// Counting from 1 to 0 sets COUNTFLAG (cleared by a read of CTRL or any write of VAL) and, with
// TICKINT, requests the SysTick exception; the next tick reloads LOAD, so the period is LOAD + 1
// ticks. The counter is computed from the timeline, and each wrap is one timeline event.
#ifndef QUARVEL_SIM_CORE_SYSTICK_H
#define QUARVEL_SIM_CORE_SYSTICK_H

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/diagnostics.h"
#include "core/register_file.h"
#include "core/timeline.h"

namespace quarvel::sim {

class SysTick {
 public:
  // Register offsets within the SysTick block (0xE000E010).
  static constexpr std::uint32_t kCtrl = 0x0;
  static constexpr std::uint32_t kLoad = 0x4;
  static constexpr std::uint32_t kVal = 0x8;
  static constexpr std::uint32_t kCalib = 0xC;
  static constexpr std::uint32_t kEnable = 1U << 0;
  static constexpr std::uint32_t kTickInt = 1U << 1;
  static constexpr std::uint32_t kClockSource = 1U << 2;
  static constexpr std::uint32_t kCountFlag = 1U << 16;
  // TENMS: HCLK / 8 ticks in 1 ms at 84 MHz, as the STM32F401 reports it.
  static constexpr std::uint32_t kCalibValue = 10500;

  SysTick(Timeline& timeline, Diagnostics& diagnostics, std::function<void()> request_exception);
  ~SysTick();
  SysTick(const SysTick&) = delete;
  SysTick& operator=(const SysTick&) = delete;

  std::uint32_t read(std::uint32_t offset, unsigned size) { return registers_.read(offset, size); }
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    registers_.write(offset, value, size);
  }
  // A register as a debugger sees it: no flag is cleared.
  std::uint32_t peek(std::uint32_t offset) const;
  // True while the timer will request its exception again.
  bool will_interrupt() const;
  void reset();

 private:
  struct Settings {
    bool enabled;
    bool tickint;
    Cycles divider;
    std::uint32_t reload;
  };
  Settings settings(std::uint32_t ctrl, std::uint32_t load) const;
  Settings current() const;
  std::vector<RegisterSpec> registers();

  std::uint32_t read_ctrl();
  std::uint32_t read_val();
  void write_ctrl(std::uint32_t before, std::uint32_t after);
  void write_load(std::uint32_t before, std::uint32_t after);
  void write_val();

  // Runs the wraps due by now under `s`: COUNTFLAG, the exception request, the next wrap.
  void settle(const Settings& s);
  // The counter holds `value` from now on, counting under `s`.
  void restart(std::uint32_t value, const Settings& s);
  std::uint32_t counter_at(Cycles cycle, const Settings& s) const;
  std::optional<Cycles> first_wrap(const Settings& s) const;
  void schedule_wrap();

  Timeline& timeline_;
  std::function<void()> request_exception_;
  RegisterFile registers_;
  Cycles since_ = 0;  // the counter held value_ at this cycle
  std::uint32_t value_ = 0;
  std::optional<Cycles> next_wrap_;  // cycle of the next count from 1 to 0
  std::optional<Timeline::EventId> event_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_SYSTICK_H
