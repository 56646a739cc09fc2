// Inside the board: its processor, its chip's models and devices, the stimuli of a run and
// the traces. Only the board, its inspection view and its debug target include this.
#ifndef QUARVEL_SIM_BOARD_BOARD_PARTS_H
#define QUARVEL_SIM_BOARD_BOARD_PARTS_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/alarm_clock.h"
#include "board/board.h"
#include "board/board_description.h"
#include "board/chip.h"
#include "board/fault_scheduler.h"
#include "board/traces.h"
#include "devices/sensor_faults.h"
#include "peripherals/gpio.h"
#include "peripherals/rcc.h"
#include "peripherals/usart.h"

namespace quarvel::sim {

class Board::Parts {
 public:
  using WallClock = std::chrono::steady_clock;

  // What earlier runs of the same board (Board::restart) showed, counted from power-on: a
  // repeated run shows an event only once it has passed that many of its kind.
  struct Shown {
    std::uint64_t uart_bytes = 0;
    std::uint64_t i2c_transactions = 0;
    std::uint64_t led_edges = 0;
    std::uint64_t exceptions = 0;
    std::size_t errors = 0;
    std::uint64_t pin_edges = 0;
  };

  Parts(BoardOptions board_options, ElfImage image, Shown shown);
  // What this run and those before it showed.
  Shown shown() const;

  void apply(const Fault& fault, bool on);
  void press_button(Picoseconds at);
  void send_uart(const UartChunk& chunk);
  RunResult run_until(Picoseconds until, const std::function<bool()>& keep_going);
  // Runs `instructions` instructions (Cpu::step), or until `until` or another stop.
  RunResult step(std::uint64_t instructions, Picoseconds until);
  // Runs until `instructions` instructions have retired since power-on (or, where one step of
  // the engine retires several, the first boundary at or after it), or until `until` or
  // another stop.
  RunResult run_to_count(std::uint64_t instructions, Picoseconds until);
  BoardStats stats() const;

  BoardOptions options_;
  ElfImage image_;
  Timeline timeline_;
  Diagnostics diagnostics_{timeline_};
  Cpu cpu_{timeline_, diagnostics_};
  Chip chip_{timeline_, diagnostics_, board_peripherals(),
             [this](int irq, bool high) { cpu_.set_irq_line(irq, high); }};
  Rcc& rcc_ = chip_.get<Rcc>("RCC");
  Gpio& led_port_ = chip_.get<Gpio>(device_row(DeviceKind::Led).peripheral);
  Gpio& button_port_ = chip_.get<Gpio>(device_row(DeviceKind::Button).peripheral);
  Usart& usart_ = chip_.get<Usart>(device_row(DeviceKind::Terminal).peripheral);
  I2c& i2c_ = chip_.get<I2c>(device_row(DeviceKind::Accelerometer).peripheral);
  Accelerometer accelerometer_;
  FaultyDevice sensor_{accelerometer_};
  AlarmClock alarms_{timeline_};
  FaultScheduler faults_;

  // The listeners of the board's users (the trace sinks are apart: traces_).
  std::vector<std::function<void(std::uint8_t)>> uart_listeners_;
  std::vector<std::function<void(const I2c::Transaction&)>> i2c_listeners_;
  std::vector<std::function<void(Picoseconds, bool)>> led_listeners_;
  std::vector<std::function<void(const ExceptionEvent&)>> exception_listeners_;
  std::uint64_t uart_bytes_ = 0;
  std::uint64_t i2c_transactions_ = 0;
  std::uint64_t led_edges_ = 0;
  std::uint64_t exceptions_ = 0;
  std::uint64_t pin_edges_ = 0;    // counted while the pin trace is on
  std::string last_fault_report_;  // of the last fault handler entered (fault_report.h)
  SampleTiming sampling_;
  WallClock::duration wall_{};
  std::optional<WallClock::time_point> running_since_;

 private:
  void wire_devices();
  void wire_traces();
  void flush_traces() const;
  // The end of the next slice of a run to `until`, in core cycles.
  Cycles slice_limit(Picoseconds until) const;
  // A run that began at running_since_ ends with `outcome`: its wall time is counted and the
  // traces flushed.
  RunResult finish(const RunOutcome& outcome);

  Shown shown_before_;
  // The trace sinks' listeners, called before the users' ones.
  struct Traces {
    std::vector<std::function<void(std::uint8_t)>> uart;
    std::vector<std::function<void(const I2c::Transaction&)>> i2c;
    std::vector<std::function<void(Picoseconds, bool)>> led;
    std::vector<std::function<void(const ExceptionEvent&)>> exceptions;
  } traces_;
  std::optional<LineTrace> i2c_trace_;
  std::optional<LineTrace> led_trace_;
  std::optional<LineTrace> exception_trace_;
  std::optional<LineTrace> pin_trace_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_BOARD_BOARD_PARTS_H
