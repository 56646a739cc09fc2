/*
 * Runs a firmware image on a simulated board in virtual time and hands its UART bytes, I2C
 * transactions, LED edges and exceptions to trace sinks and listeners. Parts holds the whole
 * machine and wires it in its constructor, while Board owns one Parts and forwards to it. Runs
 * started by time or by instruction count advance in slices, and every run ends in finish(), which
 * books the wall time and flushes the traces. A restart builds a second Parts from the same
 * options and image. It replays from power-on, and the counts taken over from shown() keep events
 * that were already reported from being reported again.
 */
#include "board/board.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <utility>

#include "board/board_parts.h"
#include "board/fault_report.h"
#include "core/board_state_line.h"
#include "peripherals/adc.h"

namespace quarvel::sim {
namespace {

std::unique_ptr<SampleSource> make_source(
    const std::variant<SignalSettings, SensorReplay>& sensor) {
  if (const auto* settings = std::get_if<SignalSettings>(&sensor)) {
    return std::make_unique<SignalGenerator>(*settings);
  }
  // The variant has two alternatives, so std::get cannot throw here. A recording that fails to
  // load surfaces as a BoardError carrying the loader's own message.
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
                     "); give odr:HZ with a rate from 0.001 to 1000000 Hz, or on-read.");
  }
}

// The event numbered `count` (from 1, since power-on) goes to the trace sinks and listeners
// unless an earlier run of the board showed it already.
template <typename Listeners, typename... Args>
void notify(std::uint64_t count, std::uint64_t shown, const Listeners& traces,
            const Listeners& listeners, const Args&... args) {
  // With `shown` at 5, events 1 to 5 stay silent and event 6 is the first to go out. With `shown`
  // at 0 everything passes, because counts start at 1.
  if (count <= shown) {
    return;
  }
  for (const auto& listener : traces) {
    listener(args...);
  }
  for (const auto& listener : listeners) {
    listener(args...);
  }
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// timeline_ and options_ must therefore be declared ahead of accelerometer_, and timeline_ and
// alarms_ ahead of faults_.
Board::Parts::Parts(BoardOptions board_options, ElfImage image, Shown shown)
    : options_(std::move(board_options)),
      image_(std::move(image)),
      accelerometer_(make_accelerometer(timeline_, options_)),
      faults_(timeline_, alarms_, [this](const Fault& fault, bool on) { apply(fault, on); }),
      shown_before_(shown) {
  diagnostics_.set_echo(options_.firmware_error_echo, shown.errors);
  chip_.attach_to(cpu_);
  if (const std::string wrong = options_.hse.check(); !wrong.empty()) {
    throw BoardError("Bad HSE: " + wrong + ".");
  }
  rcc_.set_hse(options_.hse);
  if (!options_.uart_input_file.empty()) {
    std::vector<UartChunk> scripted = load_uart_input(options_.uart_input_file);
    // Scripted chunks go in front of those already in the options, so bytes from the file are
    // handed to the USART first.
    options_.uart_input.insert(options_.uart_input.begin(), scripted.begin(), scripted.end());
    options_.uart_input_file.clear();  // a restart finds the chunks in uart_input
  }
  for (const UartChunk& chunk : options_.uart_input) {
    send_uart(chunk);
  }
  // Pending alarms are planned in core cycles, so without this hook a clock change would make
  // button presses fire at the wrong virtual time.
  rcc_.add_clock_listener([this] { alarms_.clock_changed(); });
  wire_devices();
  wire_traces();
  cpu_.add_exception_listener([this](const ExceptionEvent& event) {
    // Only the entry counts as a fault; other events of the same exception must not produce a
    // second report.
    const bool fault = event.kind == ExceptionEvent::Kind::Entry && is_fault(event.number);
    if (fault) {
      // The report is built at entry, while the core still shows the state that led to the fault.
      // It is also built for replayed exceptions, so last_fault_report() is right after a restart
      // even when nothing is printed.
      last_fault_report_ = fault_report(cpu_, image_, event.number);
    }
    if (++exceptions_ <= shown_before_.exceptions) {
      return;
    }
    if (fault && options_.firmware_error_echo != nullptr) {
      *options_.firmware_error_echo << "quarvel-board: " << last_fault_report_ << std::flush;
    }
    // Replayed events have already returned above, so 0 is passed and notify() lets this one
    // through.
    notify(exceptions_, 0, traces_.exceptions, exception_listeners_, event);
  });
  for (const Fault& fault : options_.faults) {
    faults_.add(fault);
  }
  // This has to follow wire_devices(). A press due at time 0 runs inside press_button() itself,
  // and the released level set there would otherwise overwrite it.
  for (const Picoseconds at : options_.button_presses) {
    press_button(at);
  }
  // Flash is filled before the reset because a Cortex-M core takes its initial stack pointer and
  // entry address from the vector table.
  cpu_.load_flash(0, image_.flash());
  cpu_.reset();
  cpu_.set_fast_forward(options_.fast_forward);
  cpu_.set_skip_counting_loops(options_.skip_counting_loops);
  cpu_.set_timing(options_.timing);
}

void Board::Parts::wire_devices() {
  button_port_.set_input_level(kButtonPin, true);  // released: the external pull-up holds it high
  led_port_.add_output_listener([this](int pin, bool level) {
    if (pin != kLedPin) {
      return;
    }
    ++led_edges_;
    notify(led_edges_, shown_before_.led_edges, traces_.led, led_listeners_, timeline_.time_ps(),
           level);
  });
  i2c_.attach(sensor_);
  chip_.get<Adc>("ADC1").set_inputs(options_.analog_inputs);
  if (options_.identity) {
    accelerometer_.set_identity(*options_.identity);
  }
  accelerometer_.add_sample_listener([this](std::uint64_t count) {
    sampling_.sample_read(timeline_.time_ps());
    faults_.samples_read(count);
  });
  usart_.add_byte_listener([this](std::uint8_t byte) {
    ++uart_bytes_;
    notify(uart_bytes_, shown_before_.uart_bytes, traces_.uart, uart_listeners_, byte);
  });
  i2c_.add_transaction_listener([this](const I2c::Transaction& transaction) {
    ++i2c_transactions_;
    notify(i2c_transactions_, shown_before_.i2c_transactions, traces_.i2c, i2c_listeners_,
           transaction);
  });
}

void Board::Parts::wire_traces() {
  // The sinks are borrowed: the callbacks and trace objects below keep using these streams, so
  // they must outlive the board.
  const TraceSinks& sinks = options_.traces;
  if (sinks.uart != nullptr) {
    traces_.uart.emplace_back(
        [out = sinks.uart](std::uint8_t byte) { out->put(static_cast<char>(byte)); });
  }
  if (sinks.i2c != nullptr) {
    i2c_trace_.emplace(*sinks.i2c);
    traces_.i2c.emplace_back(
        [this](const I2c::Transaction& t) { i2c_trace_->line(t.start, t.notation); });
  }
  if (sinks.led != nullptr) {
    led_trace_.emplace(*sinks.led);
    traces_.led.emplace_back(
        [this](Picoseconds at, bool level) { led_trace_->line(at, level ? "1" : "0"); });
  }
  if (sinks.pins != nullptr) {
    pin_trace_.emplace(*sinks.pins);
    // Pin edges bypass notify() and are counted only while this trace is on. The line takes the
    // last character of the port name: pin 5 of a port ending in A going high gives "PA5 1".
    chip_.for_each<Gpio>([this](Gpio& port) {
      port.add_output_listener([this, &port](int pin, bool level) {
        if (++pin_edges_ > shown_before_.pin_edges) {
          pin_trace_->line(timeline_.time_ps(), std::string("P") + port.name().back() +
                                                    std::to_string(pin) + (level ? " 1" : " 0"));
        }
      });
    });
  }
  if (sinks.exceptions != nullptr) {
    exception_trace_.emplace(*sinks.exceptions);
    traces_.exceptions.emplace_back([this](const ExceptionEvent& event) {
      exception_trace_->line(event.at, exception_trace_text(event));
    });
  }
}

void Board::Parts::apply(const Fault& fault, bool on) {
  if (options_.event_echo != nullptr) {
    *options_.event_echo << board_event_line(on ? BoardEvent::FaultStart : BoardEvent::FaultEnd,
                                             timeline_.time_ps(), fault_kind_name(fault.kind))
                         << '\n'
                         << std::flush;
  }
  // There is no default case, so a new fault kind has no effect until it gets a case here that
  // handles both `on` and off.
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
      // Only the low byte of the fault value is used, so 0x133 would give 0x33. When the fault
      // ends, the identity returns to the one set in the options, or to the default if none was
      // set.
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

void Board::Parts::send_uart(const UartChunk& chunk) {
  // All bytes of a chunk are handed over with the same time, in string order. The cast keeps the
  // bit pattern where char is signed, so 0xFF arrives as 255.
  for (const char byte : chunk.bytes) {
    usart_.receive(chunk.at, static_cast<std::uint8_t>(byte));
  }
}

void Board::Parts::press_button(Picoseconds at) {
  // Pressed is the low level. The release is planned only when the press runs, so the hold time
  // counts from the actual press.
  alarms_.at(at, [this] {
    if (options_.event_echo != nullptr) {
      *options_.event_echo << board_event_line(BoardEvent::ButtonPress, timeline_.time_ps(), "B1")
                           << '\n'
                           << std::flush;
    }
    button_port_.set_input_level(kButtonPin, false);
    alarms_.at(timeline_.time_ps() + kButtonHold,
               [this] { button_port_.set_input_level(kButtonPin, true); });
  });
}

RunResult Board::Parts::run_until(Picoseconds until, const std::function<bool()>& keep_going) {
  // Set before the loop so that stats() called from a listener or from keep_going includes the run
  // in progress.
  running_since_ = WallClock::now();
  RunOutcome stop{StopReason::TimeLimit, 0, {}};
  bool core_stopped = false;
  while (timeline_.time_ps() < until) {
    const Cycles limit = slice_limit(until);
    if (options_.terminal_input) {
      timeline_.schedule_at(limit, [] {});  // a core asleep waits for the terminal to type
    }
    const RunOutcome outcome = cpu_.run_until(limit);
    // TimeLimit only means that the slice is used up. Any other reason comes from the core itself
    // and ends the run with the core's own pc and detail.
    if (outcome.reason != StopReason::TimeLimit) {
      stop = outcome;
      core_stopped = true;
      break;
    }
    if (options_.traces.uart != nullptr) {
      options_.traces.uart->flush();
    }
    // The callback is asked between slices, never after the last one, so a run that reaches
    // `until` reports TimeLimit and not Requested.
    if (keep_going && timeline_.time_ps() < until && !keep_going()) {
      stop.reason = StopReason::Requested;
      break;
    }
  }
  if (!core_stopped) {
    stop.pc = cpu_.pc();
  }
  return finish(stop);
}

RunResult Board::Parts::step(std::uint64_t instructions, Picoseconds until) {
  running_since_ = WallClock::now();
  return finish(cpu_.step(instructions, timeline_.cycle_at_ps(until)));
}

RunResult Board::Parts::run_to_count(std::uint64_t instructions, Picoseconds until) {
  running_since_ = WallClock::now();
  RunOutcome outcome{StopReason::Stepped, cpu_.pc(), "the instruction count asked for is reached"};
  bool stepping = false;  // stopped before the block that would pass the count: step through it
  // `instructions` is a total for this core, not an increment. If it is already reached, the loop
  // is skipped and the prepared Stepped outcome is returned.
  while (timeline_.time_ps() < until && cpu_.counts().instructions < instructions) {
    // Whole blocks run until the next one would pass the target, then single steps finish the job.
    // With a target of 1000 and an 8-instruction block starting at 996, the core halts at 996 and
    // takes four steps.
    outcome = stepping ? cpu_.step(1, slice_limit(until))
                       : cpu_.run_to_instruction(instructions, slice_limit(until));
    if (outcome.reason == StopReason::Stepped) {
      stepping = true;
    } else if (outcome.reason != StopReason::TimeLimit) {
      break;
    }
  }
  return finish(outcome);
}

// A cycle limit holds only while the core clock stays as it is, so runs go a slice at a time.
Cycles Board::Parts::slice_limit(Picoseconds until) const {
  const Picoseconds now = timeline_.time_ps();
  // Callers ensure that now is before `until`. Comparing the difference first means now + kSlice
  // is formed only when it lies below `until`, so a very distant `until` cannot overflow it. The
  // last slice is shortened to end at `until`.
  return timeline_.cycle_at_ps(until - now > kSlice ? now + kSlice : until);
}

RunResult Board::Parts::finish(const RunOutcome& outcome) {
  // running_since_ must be set, so each run method sets it before anything else. Clearing it
  // afterwards stops stats() from counting the same span twice.
  wall_ += WallClock::now() - *running_since_;
  running_since_.reset();
  flush_traces();
  return {outcome.reason, timeline_.time_ps(), outcome.pc, image_.describe(outcome.pc),
          outcome.detail};
}

Board::Parts::Shown Board::Parts::shown() const {
  // The higher mark wins because a restarted board may be stopped early. If 100 bytes were shown
  // and the replay got to 40, the next restart must still silence 100.
  return {std::max(shown_before_.uart_bytes, uart_bytes_),
          std::max(shown_before_.i2c_transactions, i2c_transactions_),
          std::max(shown_before_.led_edges, led_edges_),
          std::max(shown_before_.exceptions, exceptions_),
          std::max(shown_before_.errors, diagnostics_.errors().size()),
          std::max(shown_before_.pin_edges, pin_edges_)};
}

void Board::Parts::flush_traces() const {
  const TraceSinks& sinks = options_.traces;
  for (std::ostream* out : {sinks.uart, sinks.i2c, sinks.led, sinks.exceptions, sinks.pins}) {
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
                    cpu_.counts().instructions,
                    cpu_.counts().fast_forwarded,
                    cpu_.counts().skipped,
                    cpu_.counts().blocks,
                    i2c_transactions_,
                    uart_bytes_,
                    led_edges_,
                    diagnostics_.errors().size(),
                    cpu_.counts().lowest_stack_pointer,
                    sampling_.stats()};
}

double BoardStats::ratio() const {
  const double virtual_seconds = static_cast<double>(virtual_time) / kPicosPerSecond;
  return wall_seconds > 0.0 ? virtual_seconds / wall_seconds : 0.0;
}

Board::Board(BoardOptions options) {
  // The image is loaded before `options` is moved from, since the load reads options.firmware.
  ElfImage image = ElfImage::load(options.firmware);
  parts_ = std::make_unique<Parts>(std::move(options), std::move(image), Parts::Shown{});
}
Board::~Board() = default;

void Board::restart() {
  Parts& old = *parts_;
  // The new Parts is complete before the old one is touched, so a constructor that throws leaves
  // the board as it was. References from image() or firmware_errors() end with the old Parts.
  // Calling restart() from a listener or keep_going would destroy the Parts still running.
  auto fresh = std::make_unique<Parts>(old.options_, old.image_, old.shown());
  fresh->uart_listeners_ = std::move(old.uart_listeners_);
  fresh->i2c_listeners_ = std::move(old.i2c_listeners_);
  fresh->led_listeners_ = std::move(old.led_listeners_);
  fresh->exception_listeners_ = std::move(old.exception_listeners_);
  fresh->wall_ = old.wall_;
  parts_ = std::move(fresh);
}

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
const std::vector<FirmwareError>& Board::firmware_errors() const {
  return parts_->diagnostics_.errors();
}
const ElfImage& Board::image() const {
  return parts_->image_;
}

UartChunk Board::send_uart(std::string bytes) {
  UartChunk chunk{now(), std::move(bytes)};
  // Recorded in the options so that a restart replays the input at the same virtual time.
  parts_->options_.uart_input.push_back(chunk);
  parts_->send_uart(chunk);
  return chunk;
}

void Board::add_uart_listener(std::function<void(std::uint8_t)> listener) {
  // Listeners survive a restart. Do not add one from a listener of the same kind: notify() is
  // iterating over this vector, and growing it would invalidate the loop.
  parts_->uart_listeners_.push_back(std::move(listener));
}
void Board::add_i2c_listener(std::function<void(const I2c::Transaction&)> listener) {
  parts_->i2c_listeners_.push_back(std::move(listener));
}
void Board::add_led_listener(std::function<void(Picoseconds, bool)> listener) {
  parts_->led_listeners_.push_back(std::move(listener));
}
void Board::add_exception_listener(std::function<void(const ExceptionEvent&)> listener) {
  parts_->exception_listeners_.push_back(std::move(listener));
}

Cpu& Board::DebugPort::cpu() const {
  return parts_->cpu_;
}
RunResult Board::DebugPort::step(std::uint64_t instructions, Picoseconds until) const {
  return parts_->step(instructions, until);
}
RunResult Board::DebugPort::run_to_count(std::uint64_t instructions, Picoseconds until) const {
  return parts_->run_to_count(instructions, until);
}
const std::string& Board::DebugPort::last_fault_report() const {
  return parts_->last_fault_report_;
}
Chip& Board::DebugPort::chip() const {
  return parts_->chip_;
}
const Accelerometer& Board::DebugPort::accelerometer() const {
  return parts_->accelerometer_;
}

}  // namespace quarvel::sim
