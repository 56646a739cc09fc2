// The STM32F401's timers: TIM1 (advanced control), TIM2 to TIM5 (general purpose, TIM2 and TIM5
// with 32-bit counters), TIM9 (two channels) and TIM10, TIM11 (one channel), each with the
// registers and features RM0368 gives that instance (TimerFeatures).
//
// Modelled: the time base on the bus's timer clock (the APB clock, twice it when the APB
// prescaler is not 1), PSC (preloaded, taken at each update event), ARR with ARPE, upcounting,
// downcounting and the three centre-aligned modes where the instance has them, one-pulse mode,
// UG, URS, UDIS, TIM1's repetition counter; UIF, CCxIF, CCxOF, TIF, COMIF, BIF (COMG, BG) and
// their interrupts; output compare (frozen, active, inactive, toggle, forced, PWM 1 and 2) with
// CCR preload, CCxP, CCxE and TIM1's MOE, driven on the channel's pins through their alternate
// function; input capture from a channel's pin (direct or crossed, rising, falling or both edges,
// ICxPSC), CCxG; the master mode output TRGO (reset, enable, update, compare pulse, OCxREF) and
// the slave modes reset, gated and trigger from ITR0 to ITR3.
//
// The counter moves as events of the timeline at its next update or compare instant, never per
// cycle; CNT reads the count at the virtual time of the access. A change of the clocks keeps the
// count and the prescaler's progress in core cycles.
//
// Reported, not modelled (the first time firmware sets them): the DMA requests (UDE, CCxDE, TDE,
// COMDE, CCDS, DCR, DMAR), encoder and external clock modes, the trigger inputs other than ITR
// (TI1F_ED, TI1FP1, TI2FP2, ETR), MSM, the input filters and CKD, OCxFE, OCxCE, TI1S, the
// complementary outputs, dead-time, the break input, LOCK, OSSI/OSSR, CCPC, the option
// registers' remaps. A counter whose RCC clock is switched off while it runs keeps counting
// (reported).
#ifndef QUARVEL_SIM_PERIPHERALS_TIMER_H
#define QUARVEL_SIM_PERIPHERALS_TIMER_H

#include <array>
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
#include "peripherals/gpio.h"
#include "peripherals/timer_counter.h"

namespace quarvel::sim {

struct TimerFeatures {
  bool wide;              // 32-bit CNT, ARR and CCRx
  unsigned channels;      // capture/compare channels
  bool up_down;           // DIR and CMS
  bool advanced;          // RCR, BDTR, COM and break, four interrupt outputs
  bool master_slave;      // CR2 (MMS) and SMCR
  bool dma;               // DMA request enables in DIER, DCR and DMAR
  std::uint32_t options;  // writable bits of the option register at 0x50; 0: none
};
// As RM0368 gives each instance: TIM1 (advanced), TIM2 and TIM5 (32-bit, with remaps in OR),
// TIM3 and TIM4, TIM9, TIM10, TIM11 (with a remap in OR).
inline constexpr TimerFeatures kTim1Features{false, 4, true, true, true, true, 0};
inline constexpr TimerFeatures kTim2Features{true, 4, true, false, true, true, 0xC00U};
inline constexpr TimerFeatures kTim3Features{false, 4, true, false, true, true, 0};
inline constexpr TimerFeatures kTim5Features{true, 4, true, false, true, true, 0xC0U};
inline constexpr TimerFeatures kTim9Features{false, 2, false, false, true, false, 0};
inline constexpr TimerFeatures kTim10Features{false, 1, false, false, false, false, 0};
inline constexpr TimerFeatures kTim11Features{false, 1, false, false, false, false, 0x3U};

// A pin a channel drives (compare) or reads (capture) through its alternate function.
struct TimerPin {
  Gpio& port;
  int pin;
  unsigned alternate;
  unsigned channel;  // 0 for CH1
};

class Timer final : public Peripheral {
 public:
  // `bus`: APB1 or APB2, whose timer clock it counts; `gate`: its RCC clock enable.
  Timer(std::string_view name, const TimerFeatures& features, Timeline& timeline,
        Diagnostics& diagnostics, const ClockTree& clocks, Bus bus, std::optional<ClockGate> gate,
        std::vector<TimerPin> pins);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  std::string_view name() const override { return regs_.peripheral(); }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  std::uint32_t peek(std::uint32_t offset, unsigned size) const override;
  bool read_repeatable(std::uint32_t offset) const override;
  void reset() override;
  InterruptRequests* interrupt_requests() override { return &requests_; }

  // After a change of the clocks: the counter goes on at the new timer clock.
  void clocks_changed();
  // The trigger output another timer's ITR sees: TRGO, or OC1REF for a timer without CR2.
  void add_trigger_listener(std::function<void(bool level)> listener);
  // ITR0 to ITR3 of the slave mode controller.
  void internal_trigger(unsigned itr, bool level);
  // A pin's level changed (a GPIO input edge): an edge on the channel it is a pin of.
  void pin_changed(Gpio& port, int pin, bool level);

 private:
  std::vector<RegisterSpec> registers();
  RegisterSpec ccmr_row(std::uint32_t offset, std::string_view name);
  std::uint32_t counter_mask() const;
  CounterLimits limits() const;
  Cycles timer_clock_cycles() const;
  CounterState counter_at(Cycles at) const;
  void sync();
  void start_counting();
  void stop_counting();
  void update_counting();
  void reschedule();
  void step(std::uint64_t steps, bool boundary, Cycles at);
  void boundary_reached(Boundary boundary);
  void update_event(bool by_software);
  void reinitialise();
  void compare_match(unsigned channel);
  void capture(unsigned channel);
  void set_flag(std::uint32_t mask);
  void report_once(unsigned key, const std::string& message);
  void egr_written(std::uint32_t written);
  void cr1_written(std::uint32_t before, std::uint32_t after);
  void smcr_written(std::uint32_t after);
  void ccmr_written(unsigned first_channel, std::uint32_t before, std::uint32_t after);
  void preloaded_written(std::uint32_t offset, std::uint32_t after);
  void trigger_input_changed(bool level);
  bool channel_is_output(unsigned channel) const;
  unsigned output_mode(unsigned channel) const;
  bool pwm_reference(unsigned channel) const;
  void refresh_outputs();
  void drive_trigger_output(bool level);
  void pulse_trigger_output();
  unsigned master_mode() const;
  void update_requests();

  const TimerFeatures features_;
  Timeline& timeline_;
  Diagnostics& diagnostics_;
  const ClockTree& clocks_;
  const Bus bus_;
  const std::optional<ClockGate> gate_;
  std::vector<TimerPin> pins_;
  RegisterFile regs_;
  InterruptRequests requests_;

  // The counter: `counter_` at `anchor_`, a cycle at which the prescaler had just stepped it;
  // while stopped, `phase_` is how far into the next step the prescaler had come.
  CounterState counter_;
  Cycles anchor_ = 0;
  Cycles phase_ = 0;
  Cycles step_cycles_ = 1;
  bool counting_ = false;
  std::optional<Timeline::EventId> event_;
  // Shadow registers, loaded from the preload registers at an update event.
  std::uint32_t psc_ = 0;
  std::uint32_t arr_ = 0;
  std::array<std::uint32_t, 4> ccr_{};
  std::uint32_t repetition_ = 0;
  // Per channel: OCxREF, what the pins are driven with and the capture prescaler's count of
  // edges.
  std::array<bool, 4> reference_{};
  std::array<std::optional<bool>, 4> driven_{};
  std::array<unsigned, 4> edges_{};
  std::array<bool, 4> itr_levels_{};
  bool trigger_output_ = false;
  std::uint32_t reported_ = 0;  // the reports made once each (report_once)
  std::vector<std::function<void(bool)>> trigger_listeners_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_PERIPHERALS_TIMER_H
