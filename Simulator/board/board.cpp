#include "board/board.h"

#include <chrono>
#include <limits>
#include <utility>

#include "peripherals/exti.h"
#include "board/fault_scheduler.h"
#include "peripherals/flash_interface.h"
#include "peripherals/gpio.h"
#include "peripherals/pwr.h"
#include "peripherals/rcc.h"
#include "devices/sensor_faults.h"
#include "peripherals/syscfg.h"
#include "board/traces.h"
#include "peripherals/usart.h"

namespace quarvel::sim {
namespace {

using WallClock = std::chrono::steady_clock;

std::unique_ptr<SampleSource> make_source(
    const std::variant<SignalSettings, SensorReplay>& sensor) {
  if (const auto* settings = std::get_if<SignalSettings>(&sensor)) {
    return std::make_unique<SignalGenerator>(*settings);
  }
  std::string error;
  auto recording = Recording::load(std::get<SensorReplay>(sensor).csv.string(), error);
  if (!recording) {
    throw BoardError(error);
  }
  return std::make_unique<Recording>(std::move(*recording));
}

Accelerometer make_accelerometer(Timeline& timeline, const BoardOptions& options) {
  try {
    return Accelerometer(timeline, make_source(options.sensor), options.sensor_update);
  } catch (const std::invalid_argument& e) {
    throw BoardError(std::string("Bad sensor update mode (") + e.what() +
                     "); give odr:HZ with a rate above 0, or on-read.");
  }
}

bool same_gate(ClockGate a, ClockGate b) {
  return a.rcc_offset == b.rcc_offset && a.bit == b.bit;
}

template <typename Listeners, typename... Args>
void notify(const Listeners& listeners, const Args&... args) {
  for (const auto& listener : listeners) {
    listener(args...);
  }
}

}  // namespace

class Board::Parts {
 public:
  explicit Parts(BoardOptions board_options)
      : options_(std::move(board_options)),
        image_(ElfImage::load(options_.firmware)),
        accelerometer_(make_accelerometer(timeline_, options_)),
        faults_(timeline_, alarms_, [this](const Fault& fault, bool on) { apply(fault, on); }) {
    diagnostics_.set_echo(options_.firmware_error_echo);
    wire_bus();
    wire_pins();
    wire_sensor();
    wire_traces();
    for (const Fault& fault : options_.faults) {
      faults_.add(fault);
    }
    for (const Picoseconds at : options_.button_presses) {
      press_button(at);
    }
    cpu_.load_flash(0, image_.flash());
    cpu_.reset();
    cpu_.set_fast_forward(options_.fast_forward);
  }

  void apply(const Fault& fault, bool on);
  void press_button(Picoseconds at);
  RunResult run_until(Picoseconds until, const std::function<bool()>& keep_going);
  BoardStats stats() const;

  BoardOptions options_;
  ElfImage image_;
  Timeline timeline_;
  Diagnostics diagnostics_{timeline_};
  Cpu cpu_{timeline_, diagnostics_};
  Rcc rcc_{timeline_, diagnostics_};
  FlashInterface flash_{diagnostics_, rcc_};
  Pwr pwr_{diagnostics_, rcc_};
  Gpio gpio_a_{'A', Gpio::kBaseA, kGateGpioA, diagnostics_};
  Gpio gpio_b_{'B', Gpio::kBaseB, kGateGpioB, diagnostics_};
  Gpio gpio_c_{'C', Gpio::kBaseC, kGateGpioC, diagnostics_};
  Gpio gpio_h_{'H', Gpio::kBaseH, kGateGpioH, diagnostics_};
  Syscfg syscfg_{diagnostics_};
  Exti exti_{diagnostics_, syscfg_};
  Usart usart_{timeline_, diagnostics_, rcc_, gpio_a_};
  I2c i2c_{timeline_, diagnostics_, rcc_, gpio_b_};
  Accelerometer accelerometer_;
  FaultyDevice sensor_{accelerometer_};
  AlarmClock alarms_{timeline_};
  FaultScheduler faults_;

  std::vector<std::function<void(std::uint8_t)>> uart_listeners_;
  std::vector<std::function<void(const I2c::Transaction&)>> i2c_listeners_;
  std::vector<std::function<void(Picoseconds, bool)>> led_listeners_;
  std::uint64_t uart_bytes_ = 0;
  std::uint64_t i2c_transactions_ = 0;
  std::uint64_t led_edges_ = 0;
  WallClock::duration wall_{};
  std::optional<WallClock::time_point> running_since_;

 private:
  void wire_bus();
  void wire_pins();
  void wire_sensor();
  void wire_traces();
  void flush_traces() const;

  std::optional<LineTrace> i2c_trace_;
  std::optional<LineTrace> led_trace_;
  std::optional<LineTrace> exception_trace_;
};

void Board::Parts::wire_bus() {
  cpu_.set_clock_tree(rcc_);
  for (Peripheral* p :
       std::initializer_list<Peripheral*>{&rcc_, &flash_, &pwr_, &gpio_a_, &gpio_b_, &gpio_c_,
                                          &gpio_h_, &syscfg_, &exti_, &usart_, &i2c_}) {
    cpu_.attach(*p);
  }
  rcc_.add_clock_listener([this] { alarms_.clock_changed(); });
  rcc_.add_reset_listener([this](ClockGate gate) {
    for (Gpio* port : {&gpio_a_, &gpio_b_, &gpio_c_, &gpio_h_}) {
      if (same_gate(gate, *port->clock_gate())) {
        port->reset();
      }
    }
    if (same_gate(gate, kGateUsart2)) {
      usart_.reset();
    }
    if (same_gate(gate, kGatePwr)) {
      pwr_.reset();
    }
    if (same_gate(gate, kGateSyscfg)) {
      syscfg_.reset();
    }
  });
}

void Board::Parts::wire_pins() {
  gpio_c_.set_input_level(kButtonPin, true);  // released: the external pull-up holds it high
  for (Gpio* port : {&gpio_a_, &gpio_b_, &gpio_c_, &gpio_h_}) {
    port->add_input_edge_listener(
        [this, port](int pin, bool level) { exti_.input_edge(port->port_index(), pin, level); });
  }
  exti_.add_interrupt_listener([this](int line) {
    const int irq = Exti::irq_for_line(line);
    if (irq >= 0) {
      cpu_.set_irq_pending(irq);
    }
  });
  gpio_a_.add_output_listener([this](int pin, bool level) {
    if (pin != kLedPin) {
      return;
    }
    ++led_edges_;
    notify(led_listeners_, timeline_.time_ps(), level);
  });
}

void Board::Parts::wire_sensor() {
  i2c_.attach(sensor_);
  if (options_.identity) {
    accelerometer_.set_identity(*options_.identity);
  }
  accelerometer_.add_sample_listener([this](std::uint64_t count) { faults_.samples_read(count); });
  usart_.add_byte_listener([this](std::uint8_t byte) {
    ++uart_bytes_;
    notify(uart_listeners_, byte);
  });
  i2c_.add_transaction_listener([this](const I2c::Transaction& transaction) {
    ++i2c_transactions_;
    notify(i2c_listeners_, transaction);
  });
}

void Board::Parts::wire_traces() {
  const TraceSinks& sinks = options_.traces;
  if (sinks.uart != nullptr) {
    uart_listeners_.emplace_back(
        [out = sinks.uart](std::uint8_t byte) { out->put(static_cast<char>(byte)); });
  }
  if (sinks.i2c != nullptr) {
    i2c_trace_.emplace(*sinks.i2c);
    i2c_listeners_.emplace_back(
        [this](const I2c::Transaction& t) { i2c_trace_->line(t.start, t.notation); });
  }
  if (sinks.led != nullptr) {
    led_trace_.emplace(*sinks.led);
    led_listeners_.emplace_back(
        [this](Picoseconds at, bool level) { led_trace_->line(at, level ? "1" : "0"); });
  }
  if (sinks.exceptions != nullptr) {
    exception_trace_.emplace(*sinks.exceptions);
    cpu_.add_exception_listener([this](const ExceptionEvent& event) {
      exception_trace_->line(event.at, exception_trace_text(event));
    });
  }
}

void Board::Parts::apply(const Fault& fault, bool on) {
  switch (fault.kind) {
    case FaultKind::SensorAbsent:
      sensor_.set_absent(on);
      break;
    case FaultKind::RegisterNack:
      sensor_.set_register_nack(on);
      break;
    case FaultKind::ValueNack:
      sensor_.set_value_nack(on);
      break;
    case FaultKind::WrongIdentity:
      accelerometer_.set_identity(on ? static_cast<std::uint8_t>(fault.value)
                                     : options_.identity.value_or(Accelerometer::kDefaultIdentity));
      break;
    case FaultKind::BusBusy:
      i2c_.set_bus_busy(on);
      break;
    case FaultKind::ClockStretch:
      sensor_.set_clock_stretch(on);
      break;
    case FaultKind::SensorSilent:
      sensor_.set_silent(on);
      break;
    case FaultKind::UartStall:
      usart_.set_stalled(on);
      break;
    case FaultKind::HsiNeverReady:
      rcc_.set_hsi_never_ready(on);
      break;
    case FaultKind::PllNeverReady:
      rcc_.set_pll_never_ready(on);
      break;
  }
}

void Board::Parts::press_button(Picoseconds at) {
  alarms_.at(at, [this] {
    gpio_c_.set_input_level(kButtonPin, false);
    alarms_.at(timeline_.time_ps() + kButtonHold,
               [this] { gpio_c_.set_input_level(kButtonPin, true); });
  });
}

RunResult Board::Parts::run_until(Picoseconds until, const std::function<bool()>& keep_going) {
  running_since_ = WallClock::now();
  RunResult result{StopReason::TimeLimit, 0, 0, {}, {}};
  std::optional<std::uint32_t> stopped_at;
  while (timeline_.time_ps() < until) {
    const Picoseconds now = timeline_.time_ps();
    const Picoseconds slice_end = until - now > kSlice ? now + kSlice : until;
    const RunOutcome outcome = cpu_.run_until(timeline_.cycle_at_ps(slice_end));
    if (outcome.reason != StopReason::TimeLimit) {
      result.reason = outcome.reason;
      result.detail = outcome.detail;
      stopped_at = outcome.pc;
      break;
    }
    if (options_.traces.uart != nullptr) {
      options_.traces.uart->flush();
    }
    if (keep_going && timeline_.time_ps() < until && !keep_going()) {
      result.reason = StopReason::Requested;
      break;
    }
  }
  wall_ += WallClock::now() - *running_since_;
  running_since_.reset();
  result.at = timeline_.time_ps();
  result.pc = stopped_at.value_or(cpu_.pc());
  result.where = image_.describe(result.pc);
  flush_traces();
  return result;
}

void Board::Parts::flush_traces() const {
  const TraceSinks& sinks = options_.traces;
  for (std::ostream* out : {sinks.uart, sinks.i2c, sinks.led, sinks.exceptions}) {
    if (out != nullptr) {
      out->flush();
    }
  }
}

BoardStats Board::Parts::stats() const {
  WallClock::duration spent = wall_;
  if (running_since_) {
    spent += WallClock::now() - *running_since_;
  }
  return BoardStats{timeline_.time_ps(),
                    std::chrono::duration<double>(spent).count(),
                    cpu_.instructions_retired(),
                    i2c_transactions_,
                    uart_bytes_,
                    led_edges_,
                    diagnostics_.errors().size(),
                    cpu_.lowest_stack_pointer()};
}

double BoardStats::ratio() const {
  const double virtual_seconds = static_cast<double>(virtual_time) / kPicosPerSecond;
  return wall_seconds > 0.0 ? virtual_seconds / wall_seconds : 0.0;
}

Board::Board(BoardOptions options) : parts_(std::make_unique<Parts>(std::move(options))) {}
Board::~Board() = default;

RunResult Board::run_until(Picoseconds until, const std::function<bool()>& keep_going) {
  return parts_->run_until(until, keep_going);
}

RunResult Board::run_for(Picoseconds duration) {
  return parts_->run_until(now() + duration, {});
}

Picoseconds Board::now() const {
  return parts_->timeline_.time_ps();
}
BoardStats Board::stats() const {
  return parts_->stats();
}
std::uint64_t Board::instructions_retired() const {
  return parts_->cpu_.instructions_retired();
}
const std::vector<FirmwareError>& Board::firmware_errors() const {
  return parts_->diagnostics_.errors();
}
const ElfImage& Board::image() const {
  return parts_->image_;
}
bool Board::exti_pending(int line) const {
  return parts_->exti_.pending(line);
}
std::uint8_t Board::sensor_configuration() const {
  return parts_->accelerometer_.configuration();
}

std::uint32_t Board::read_u32(std::uint32_t address) const {
  return parts_->cpu_.read_u32(address);
}

void Board::add_uart_listener(std::function<void(std::uint8_t)> listener) {
  parts_->uart_listeners_.push_back(std::move(listener));
}
void Board::add_i2c_listener(std::function<void(const I2c::Transaction&)> listener) {
  parts_->i2c_listeners_.push_back(std::move(listener));
}
void Board::add_led_listener(std::function<void(Picoseconds, bool)> listener) {
  parts_->led_listeners_.push_back(std::move(listener));
}
void Board::add_exception_listener(std::function<void(const ExceptionEvent&)> listener) {
  parts_->cpu_.add_exception_listener(std::move(listener));
}
void Board::add_pc_watch(std::uint32_t address, PcWatch watch) {
  parts_->cpu_.add_pc_watch(address, std::move(watch));
}

}  // namespace quarvel::sim
