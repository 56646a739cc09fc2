/*
 * Assembles a simulated microcontroller board from its options and runs it in slices of virtual
 * time. Board only forwards to Board::Parts, which owns the processor, peripherals, sensor, alarms
 * and fault schedule and joins them with callbacks. A device event goes to a lambda that counts it
 * and passes it to a list of listeners, where traces stand ahead of listeners added later. The
 * parts share one timeline, so a core clock change must also reach the alarms. Wiring comes before
 * faults and button presses are planned, and the processor is reset last.
 */
#include "board.h"

#include <chrono>
#include <limits>
#include <utility>

#include "exti.h"
#include "fault_scheduler.h"
#include "flash_interface.h"
#include "gpio.h"
#include "pwr.h"
#include "rcc.h"
#include "sensor_faults.h"
#include "syscfg.h"
#include "traces.h"
#include "usart.h"

namespace quarvel::sim {
namespace {

using WallClock = std::chrono::steady_clock;

// The variant's alternative decides the source: signal settings give a generator, a replay loads
// its CSV recording. A recording that fails to load becomes a BoardError carrying the loader's own
// message.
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

// An std::invalid_argument thrown while the source or the accelerometer is built leaves here as a
// BoardError, with the original text kept in brackets.
Accelerometer make_accelerometer(Timeline& timeline, const BoardOptions& options) {
  try {
    return Accelerometer(timeline, make_source(options.sensor), options.sensor_update);
  } catch (const std::invalid_argument& e) {
    throw BoardError(std::string("Bad sensor update mode (") + e.what() +
                     "); give odr:HZ with a rate above 0, or on-read.");
  }
}

// Both parts must match, because the same bit number can occur in more than one RCC register.
bool same_gate(ClockGate a, ClockGate b) {
  return a.rcc_offset == b.rcc_offset && a.bit == b.bit;
}

// Calls listeners in the order they were added. A listener must not add to the list being walked,
// since growing the vector would invalidate the loop.
template <typename Listeners, typename... Args>
void notify(const Listeners& listeners, const Args&... args) {
  for (const auto& listener : listeners) {
    listener(args...);
  }
}

}  // namespace

// Members are built in declaration order, which carries meaning here: options comes before the
// image and sensor made from it, and the timeline before the parts that hold it. Callbacks capture
// this, so the object has to stay at one address.
class Board::Parts {
 public:
  explicit Parts(BoardOptions board_options)
      : options(std::move(board_options)),
        image(ElfImage::load(options.firmware)),
        accelerometer(make_accelerometer(timeline, options)),
        faults(timeline, alarms, [this](const Fault& fault, bool on) { apply(fault, on); }) {
    diagnostics.set_echo(options.firmware_error_echo);
    wire_bus();
    wire_pins();
    wire_sensor();
    wire_traces();
    for (const Fault& fault : options.faults) {
      faults.add(fault);
    }
    // A press due at time 0 acts during this loop instead of waiting for a run, so the pin
    // listeners must be connected by now.
    for (const Picoseconds at : options.button_presses) {
      press_button(at);
    }
    // A Cortex-M core takes its stack pointer and entry address from the vector table at reset, so
    // the image has to be in flash first.
    cpu.load_flash(0, image.flash());
    cpu.reset();
  }

  void apply(const Fault& fault, bool on);
  void press_button(Picoseconds at);
  RunResult run_until(Picoseconds until, const std::function<bool()>& keep_going);
  BoardStats stats() const;

  BoardOptions options;
  ElfImage image;
  Timeline timeline;
  Diagnostics diagnostics{timeline};
  Cpu cpu{timeline, diagnostics};
  Rcc rcc{timeline, diagnostics};
  FlashInterface flash{diagnostics, rcc};
  Pwr pwr{diagnostics, rcc};
  Gpio gpio_a{'A', Gpio::kBaseA, kGateGpioA, diagnostics};
  Gpio gpio_b{'B', Gpio::kBaseB, kGateGpioB, diagnostics};
  Gpio gpio_c{'C', Gpio::kBaseC, kGateGpioC, diagnostics};
  Gpio gpio_h{'H', Gpio::kBaseH, kGateGpioH, diagnostics};
  Syscfg syscfg{diagnostics};
  Exti exti{diagnostics, syscfg};
  Usart usart{timeline, diagnostics, rcc, gpio_a};
  I2c i2c{timeline, diagnostics, rcc, gpio_b};
  Accelerometer accelerometer;
  FaultyDevice sensor{accelerometer};
  AlarmClock alarms{timeline};
  FaultScheduler faults;

  // These lists run front to back. The constructor puts the traces in, so they precede listeners
  // added through Board.
  std::vector<std::function<void(std::uint8_t)>> uart_listeners;
  std::vector<std::function<void(const I2c::Transaction&)>> i2c_listeners;
  std::vector<std::function<void(Picoseconds, bool)>> led_listeners;
  // Counters go up before listeners are told, so stats() called from a listener already includes
  // the current event.
  std::uint64_t uart_bytes = 0;
  std::uint64_t i2c_transactions = 0;
  std::uint64_t led_edges = 0;
  // Holds the real time of finished runs; running_since has a value only during a run, and stats()
  // adds the two.
  WallClock::duration wall{};
  std::optional<WallClock::time_point> running_since;

 private:
  void wire_bus();
  void wire_pins();
  void wire_sensor();
  void wire_traces();
  void flush_traces() const;

  // Filled only if the matching sink is given, in the same branch that registers the lambda using
  // it, so that lambda can dereference it unchecked.
  std::optional<LineTrace> i2c_trace_;
  std::optional<LineTrace> led_trace_;
  std::optional<LineTrace> exception_trace_;
};

void Board::Parts::wire_bus() {
  cpu.set_clock_tree(rcc);
  for (Peripheral* p : std::initializer_list<Peripheral*>{
           &rcc, &flash, &pwr, &gpio_a, &gpio_b, &gpio_c, &gpio_h, &syscfg, &exti, &usart, &i2c}) {
    cpu.attach(*p);
  }
  rcc.add_clock_listener([this] { alarms.clock_changed(); });
  // An RCC reset is passed on to the peripheral whose gate matches. Gates other than those of the
  // four ports, USART2, PWR and SYSCFG change nothing here.
  rcc.add_reset_listener([this](ClockGate gate) {
    for (Gpio* port : {&gpio_a, &gpio_b, &gpio_c, &gpio_h}) {
      if (same_gate(gate, *port->clock_gate())) {
        port->reset();
      }
    }
    if (same_gate(gate, kGateUsart2)) {
      usart.reset();
    }
    if (same_gate(gate, kGatePwr)) {
      pwr.reset();
    }
    if (same_gate(gate, kGateSyscfg)) {
      syscfg.reset();
    }
  });
}

// An input edge travels from the port to EXTI, then as an interrupt line to the processor. The
// button's resting level is set before the edge listeners exist, so it cannot reach EXTI as an
// edge.
void Board::Parts::wire_pins() {
  gpio_c.set_input_level(kButtonPin, true);  // released: the external pull-up holds it high
  for (Gpio* port : {&gpio_a, &gpio_b, &gpio_c, &gpio_h}) {
    port->add_input_edge_listener(
        [this, port](int pin, bool level) { exti.input_edge(port->port_index(), pin, level); });
  }
  exti.add_interrupt_listener([this](int line) {
    const int irq = Exti::irq_for_line(line);
    // A negative number means the line has no interrupt to raise.
    if (irq >= 0) {
      cpu.set_irq_pending(irq);
    }
  });
  gpio_a.add_output_listener([this](int pin, bool level) {
    if (pin != kLedPin) {
      return;
    }
    ++led_edges;
    notify(led_listeners, timeline.time_ps(), level);
  });
}

// The bus talks to the FaultyDevice wrapped round the accelerometer, not to the accelerometer
// itself, which lets faults step in between them.
void Board::Parts::wire_sensor() {
  i2c.attach(sensor);
  if (options.identity) {
    accelerometer.set_identity(*options.identity);
  }
  accelerometer.add_sample_listener([this](std::uint64_t count) { faults.samples_read(count); });
  usart.add_byte_listener([this](std::uint8_t byte) {
    ++uart_bytes;
    notify(uart_listeners, byte);
  });
  i2c.add_transaction_listener([this](const I2c::Transaction& transaction) {
    ++i2c_transactions;
    notify(i2c_listeners, transaction);
  });
}

// A null sink registers nothing. The streams are held by pointer or reference, so they must
// outlive the board.
void Board::Parts::wire_traces() {
  const TraceSinks& sinks = options.traces;
  if (sinks.uart != nullptr) {
    uart_listeners.emplace_back(
        [out = sinks.uart](std::uint8_t byte) { out->put(static_cast<char>(byte)); });
  }
  if (sinks.i2c != nullptr) {
    i2c_trace_.emplace(*sinks.i2c);
    i2c_listeners.emplace_back(
        [this](const I2c::Transaction& t) { i2c_trace_->line(t.start, t.notation); });
  }
  if (sinks.led != nullptr) {
    led_trace_.emplace(*sinks.led);
    led_listeners.emplace_back(
        [this](Picoseconds at, bool level) { led_trace_->line(at, level ? "1" : "0"); });
  }
  if (sinks.exceptions != nullptr) {
    exception_trace_.emplace(*sinks.exceptions);
    cpu.add_exception_listener([this](const ExceptionEvent& event) {
      exception_trace_->line(event.at, exception_trace_text(event));
    });
  }
}

void Board::Parts::apply(const Fault& fault, bool on) {
  switch (fault.kind) {
    case FaultKind::SensorAbsent:
      sensor.set_absent(on);
      break;
    case FaultKind::RegisterNack:
      sensor.set_register_nack(on);
      break;
    case FaultKind::ValueNack:
      sensor.set_value_nack(on);
      break;
    case FaultKind::WrongIdentity:
      // The cast keeps the low 8 bits, so 0x133 would become 0x33. Ending the fault restores the
      // configured identity, or the default if none was given, just as the board started.
      accelerometer.set_identity(on ? static_cast<std::uint8_t>(fault.value)
                                    : options.identity.value_or(Accelerometer::kDefaultIdentity));
      break;
    case FaultKind::BusBusy:
      i2c.set_bus_busy(on);
      break;
    case FaultKind::ClockStretch:
      sensor.set_clock_stretch(on);
      break;
    case FaultKind::SensorSilent:
      sensor.set_silent(on);
      break;
    case FaultKind::UartStall:
      usart.set_stalled(on);
      break;
    case FaultKind::HsiNeverReady:
      rcc.set_hsi_never_ready(on);
      break;
    case FaultKind::PllNeverReady:
      rcc.set_pll_never_ready(on);
      break;
  }
}

// The release is planned when the press happens. If a second press falls within kButtonHold of the
// first, the first release still raises the pin.
void Board::Parts::press_button(Picoseconds at) {
  alarms.at(at, [this] {
    gpio_c.set_input_level(kButtonPin, false);
    alarms.at(timeline.time_ps() + kButtonHold,
              [this] { gpio_c.set_input_level(kButtonPin, true); });
  });
}

// Runs in slices because a cycle limit is worked out from the core clock of the moment, which
// firmware may change. If until is not in the future, the loop is skipped and the result is
// TimeLimit at the present time.
RunResult Board::Parts::run_until(Picoseconds until, const std::function<bool()>& keep_going) {
  running_since = WallClock::now();
  RunResult result{StopReason::TimeLimit, 0, 0, {}, {}};
  std::optional<std::uint32_t> stopped_at;
  while (timeline.time_ps() < until) {
    const Picoseconds now = timeline.time_ps();
    // Comparing the remaining time first keeps now + kSlice below until, so the sum cannot
    // overflow. With 2.5 slices left, the limits are one slice, one slice, then the half.
    const Picoseconds slice_end = until - now > kSlice ? now + kSlice : until;
    const RunOutcome outcome = cpu.run_until(timeline.cycle_at_ps(slice_end));
    if (outcome.reason != StopReason::TimeLimit) {
      result.reason = outcome.reason;
      result.detail = outcome.detail;
      stopped_at = outcome.pc;
      break;
    }
    if (options.traces.uart != nullptr) {
      options.traces.uart->flush();
    }
    // Asked between slices only, and not once the time is up, so a run that fits in one slice
    // never calls it.
    if (keep_going && timeline.time_ps() < until && !keep_going()) {
      result.reason = StopReason::Requested;
      break;
    }
  }
  wall += WallClock::now() - *running_since;
  running_since.reset();
  result.at = timeline.time_ps();
  // If the core stopped by itself, the address it reported wins over the current program counter.
  result.pc = stopped_at.value_or(cpu.pc());
  result.where = image.describe(result.pc);
  flush_traces();
  return result;
}

void Board::Parts::flush_traces() const {
  const TraceSinks& sinks = options.traces;
  for (std::ostream* out : {sinks.uart, sinks.i2c, sinks.led, sinks.exceptions}) {
    if (out != nullptr) {
      out->flush();
    }
  }
}

BoardStats Board::Parts::stats() const {
  WallClock::duration spent = wall;
  if (running_since) {
    spent += WallClock::now() - *running_since;
  }
  return BoardStats{timeline.time_ps(),
                    std::chrono::duration<double>(spent).count(),
                    cpu.instructions_retired(),
                    i2c_transactions,
                    uart_bytes,
                    led_edges,
                    diagnostics.errors().size(),
                    cpu.lowest_stack_pointer()};
}

// Virtual seconds per real second: 2 s simulated in 0.5 s gives 4. Before a first run there is no
// real time, and 0 avoids dividing by it.
double BoardStats::ratio() const {
  const double virtual_seconds = static_cast<double>(virtual_time) / kPicosPerSecond;
  return wall_seconds > 0.0 ? virtual_seconds / wall_seconds : 0.0;
}

Board::Board(BoardOptions options) : parts_(std::make_unique<Parts>(std::move(options))) {}
// Defined here because unique_ptr needs the complete Parts type to delete it.
Board::~Board() = default;

RunResult Board::run_until(Picoseconds until, const std::function<bool()>& keep_going) {
  return parts_->run_until(until, keep_going);
}

RunResult Board::run_for(Picoseconds duration) {
  return parts_->run_until(now() + duration, {});
}

Picoseconds Board::now() const {
  return parts_->timeline.time_ps();
}
BoardStats Board::stats() const {
  return parts_->stats();
}
const std::vector<FirmwareError>& Board::firmware_errors() const {
  return parts_->diagnostics.errors();
}
const ElfImage& Board::image() const {
  return parts_->image;
}
bool Board::exti_pending(int line) const {
  return parts_->exti.pending(line);
}

void Board::add_uart_listener(std::function<void(std::uint8_t)> listener) {
  parts_->uart_listeners.push_back(std::move(listener));
}
void Board::add_i2c_listener(std::function<void(const I2c::Transaction&)> listener) {
  parts_->i2c_listeners.push_back(std::move(listener));
}
void Board::add_led_listener(std::function<void(Picoseconds, bool)> listener) {
  parts_->led_listeners.push_back(std::move(listener));
}
// Goes straight to the processor instead of a list in Parts, behind the exception trace if there
// is one.
void Board::add_exception_listener(std::function<void(const ExceptionEvent&)> listener) {
  parts_->cpu.add_exception_listener(std::move(listener));
}

}  // namespace quarvel::sim
