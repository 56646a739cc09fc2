#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <ostream>
#include <vector>

#include "board/elf_image.h"
#include "board/fault_plan.h"
#include "cli/pacer.h"
#include "core/text_excerpt.h"
#include "devices/accelerometer.h"
#include "devices/analog_inputs.h"
#include "devices/signal_spec.h"

namespace quarvel::cli {
namespace {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "12", "2.5" (seconds) or with a unit: "2.5s", "300ms", "40us".
sim::Picoseconds parse_time_option(const char* option, const std::string& text) {
  bool too_large = false;
  auto time = sim::parse_virtual_time(text, too_large);
  if (!time && !too_large) {
    time = sim::parse_virtual_time(text + "s", too_large);
  }
  if (too_large) {
    throw UsageError("Time " + sim::excerpt(text) + " for " + option +
                     " is too large; the virtual clock ends at " + std::string(sim::kClockEndText) +
                     ", so give at most that.");
  }
  if (!time) {
    throw UsageError("Bad time " + sim::excerpt(text) + " for " + option +
                     "; give seconds such as 12 or 2.5, or a number with a unit such as 300ms.");
  }
  return *time;
}

// "realtime" (1), "max" (none: as fast as possible) or a positive number of times real time.
std::optional<double> parse_speed_option(const std::string& text) {
  if (text == "realtime") {
    return 1.0;
  }
  if (text == "max") {
    return std::nullopt;
  }
  double speed = 0.0;
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, speed);
  if (failure != std::errc() || stop != end || !(speed >= kMinSpeed && speed <= kMaxSpeed)) {
    throw UsageError("Bad speed " + sim::excerpt(text) +
                     " for --speed; give realtime, max, or how many times real time " +
                     kSpeedRangeText + ", such as 0.5 or 10.");
  }
  return speed;
}

sim::Timing parse_timing_option(const std::string& text) {
  if (text == "cycles") {
    return sim::Timing::CoreCycles;
  }
  if (text == "instructions") {
    return sim::Timing::Instructions;
  }
  throw UsageError("Bad timing " + sim::excerpt(text) +
                   " for --timing; give cycles (the Cortex-M4's instruction timings and flash "
                   "wait states) or instructions (one cycle per instruction).");
}

// "bypass" or "crystal", optionally with ":" and a frequency in MHz, kHz or Hz ("crystal:25MHz").
sim::HseClock parse_hse_option(const std::string& text) {
  const std::size_t colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  sim::HseClock hse;
  bool good = kind == "bypass" || kind == "crystal";
  hse.kind = kind == "crystal" ? sim::HseClock::Kind::Crystal : sim::HseClock::Kind::Bypass;
  if (good && colon != std::string::npos) {
    const char* begin = text.data() + colon + 1;
    const char* end = text.data() + text.size();
    std::uint64_t value = 0;
    const auto [unit, failure] = std::from_chars(begin, end, value);
    const std::string_view suffix(unit, static_cast<std::size_t>(end - unit));
    const std::uint64_t scale = suffix == "MHz"   ? 1'000'000U
                                : suffix == "kHz" ? 1'000U
                                : suffix == "Hz"  ? 1U
                                                  : 0U;
    good = failure == std::errc() && scale != 0 && value <= 1'000'000'000U / scale;
    hse.hz = static_cast<std::uint32_t>(value * scale);
  }
  if (!good) {
    throw UsageError("Bad HSE " + sim::excerpt(text) +
                     " for --hse; give bypass or crystal, optionally with a frequency such as "
                     "crystal:25MHz (default bypass:8MHz).");
  }
  return hse;  // the board checks the frequency against the datasheet's range
}

// An option given as '' would silently mean its default (or, for --uart, no output at all).
void refuse_empty_values(const CLI::App& app) {
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_items_expected_min() == 0) {
      continue;  // a flag
    }
    for (const std::string& value : option->results()) {
      if (value.empty()) {
        throw UsageError("Empty value for " + option->get_name() + "; give " +
                         option->get_type_name() + ", see quarvel-board --help.");
      }
    }
  }
}

// Runs one of the board's `parse(text, error)` functions; its one-sentence error becomes the
// usage error.
template <typename Parse>
auto parse_or_usage_error(Parse parse, const std::string& text) {
  std::string error;
  auto value = parse(text, error);
  if (!value) {
    throw UsageError(error);
  }
  return *value;
}

struct RawOptions {
  std::string firmware;
  std::string seconds;
  std::string speed;
  std::string timing;
  std::string hse;
  std::string uart_input;
  std::string gdb;
  std::string signal;
  std::string analog;
  std::string replay;
  std::string update;
  std::string identity;
  std::vector<std::string> faults;
  std::vector<std::string> presses;
  bool no_fast_forward = false;
  bool no_loop_skip = false;
};

void add_options(CLI::App& app, RawOptions& raw, CliOptions& options) {
  app.add_option("FIRMWARE", raw.firmware,
                 "firmware image (ELF, at most " + std::to_string(sim::ElfImage::kFileLimitMib) +
                     " MiB), e.g. build/target/quarvel.elf")
      ->type_name("FIRMWARE.elf")
      ->required();
  app.add_option("--seconds", raw.seconds,
                 "virtual seconds to run (default: until interrupted with Ctrl-C)")
      ->type_name("S");
  app.add_option("--speed", raw.speed,
                 std::string("pace the run against the wall clock: realtime, N times real time (") +
                     kSpeedRangeText +
                     ", e.g. 0.5 or 10), or max, as fast as the host can (default); the traces "
                     "are the same at every speed")
      ->type_name("realtime|N|max");
  app.add_option("--uart", options.uart,
                 "serial output: a FILE, - for standard output (default), or pty for a "
                 "pseudo-terminal that picocom or screen can open; with pty the board waits "
                 "until a terminal opens it, holds while the terminal does not read, and waits "
                 "again if it is closed (Ctrl-C ends the run)")
      ->type_name("FILE|-|pty");
  app.add_option("--uart-input", raw.uart_input,
                 "what the terminal sends to the serial port (USART2 RX, 115200 8N1), one chunk "
                 "a line: '@TIME TEXT' sends TEXT from virtual time TIME on (2.5s, 300ms, 40us), "
                 "'TEXT' right after the chunk before, '#' starts a comment; TEXT runs to the end "
                 "of the line without its newline, with \\n, \\r, \\t, \\\\ and \\xHH for "
                 "those bytes. With --uart pty what the terminal types is sent too, from the "
                 "virtual time the board takes it in, and each chunk is logged on standard error "
                 "as such a line, so that a file of those lines repeats the run")
      ->type_name("FILE");
  app.add_option("--i2c-trace", options.i2c_trace, "write one line per I2C transaction to FILE")
      ->type_name("FILE");
  app.add_option("--led-trace", options.led_trace, "write the LED edges to FILE")
      ->type_name("FILE");
  app.add_option("--pin-trace", options.pin_trace,
                 "write the edges of every output pin (GPIO outputs and timer outputs) to FILE")
      ->type_name("FILE");
  app.add_option("--exception-trace", options.exception_trace,
                 "write every exception entry and return to FILE")
      ->type_name("FILE");
  auto* signal = app.add_option("--sensor-signal", raw.signal,
                                "sensor signal, e.g. 'seed=7;z=16384+60Hz:800+noise:30' "
                                "(default: a machine that develops a fault at 20 s)");
  auto* replay = app.add_option("--sensor-replay", raw.replay,
                                "replay raw sensor counts from a CSV of x,y,z lines (looped, at "
                                "most " +
                                    std::to_string(sim::Recording::kLimitMib) + " MiB)");
  signal->type_name("SPEC")->excludes(replay);
  replay->type_name("CSV");
  app.add_option("--adc", raw.analog,
                 "what ADC1's pins carry, e.g. 'PA0=dc:1.65V,PC1=dc:0.4V' (PA0-PA7, PB0, PB1, "
                 "PC0-PC5; 0 to 3.3 V; default 0 V)")
      ->type_name("SPEC");
  app.add_option("--sensor-update", raw.update,
                 "when the sensor renews its outputs: odr:HZ from 0.001 to 1000000 (default "
                 "odr:1000) or on-read (one new sample per firmware sample)")
      ->type_name("odr:HZ|on-read");
  app.add_option("--who-am-i", raw.identity, "identity byte the sensor answers (default 0x22)")
      ->type_name("0xNN");
  app.add_option("--fault", raw.faults,
                 "inject a fault: KIND[=VALUE][@WHEN[+DURATION]], e.g. sensor-silent@sample:300 "
                 "or uart-stall@1s+50ms; kinds: sensor-absent, nack-register, nack-value, "
                 "wrong-id=0xNN, bus-busy, clock-stretch, sensor-silent, uart-stall, "
                 "hsi-never-ready, pll-never-ready")
      ->type_name("KIND[@WHEN]")
      ->allow_extra_args(false);
  app.add_option("--press-button", raw.presses,
                 "press the user button B1 at virtual time T (seconds, or with s, ms, us)")
      ->type_name("T")
      ->allow_extra_args(false);
  app.add_option("--timing", raw.timing,
                 "how the core keeps time: cycles, as the Cortex-M4's instruction timings and the "
                 "flash wait states and caches give them (default), or instructions, one cycle "
                 "per instruction retired")
      ->type_name("cycles|instructions");
  app.add_option("--hse", raw.hse,
                 "the board's high-speed external clock: bypass, a clock on OSC_IN (the "
                 "NUCLEO's default: the debug probe's 8 MHz, set HSEBYP), or crystal, an HSE "
                 "crystal (clear HSEBYP); optionally with its frequency, e.g. crystal:25MHz")
      ->type_name("bypass|crystal[:FREQ]");
  auto* gdb = app.add_option(
      "--gdb", raw.gdb,
      "serve GDB's remote protocol on PORT of 127.0.0.1 (this machine only), or on HOST:PORT "
      "to choose another address (any host that reaches it can then control the board); one "
      "client at a time; GDB may attach while the board runs (virtual time stops while halted)");
  gdb->type_name("PORT|HOST:PORT");
  app.add_flag("--gdb-wait", options.gdb_wait,
               "with --gdb: halt before the first instruction at reset until GDB connects")
      ->needs(gdb);
  app.add_flag("--stats", options.stats, "print run statistics on standard error at the end");
  app.add_flag("--log-events", options.log_events,
               "write a tagged line on standard error as each injected fault starts and ends and "
               "as B1 is pressed, with its virtual time (for the dashboard)");
  app.add_flag("--no-fast-forward", raw.no_fast_forward,
               "run every turn of status-polling loops instead of counting them (slower, same "
               "traces)");
  app.add_flag("--no-loop-skip", raw.no_loop_skip,
               "run every turn of counting (delay) loops instead of skipping them by setting "
               "their counter (slower, same traces)");
}

void convert(const CLI::App& app, const RawOptions& raw, CliOptions& options) {
  refuse_empty_values(app);
  sim::BoardOptions& board = options.board;
  board.firmware = raw.firmware;
  board.fast_forward = !raw.no_fast_forward;
  board.skip_counting_loops = !raw.no_loop_skip;
  if (!raw.seconds.empty()) {
    options.seconds = parse_time_option("--seconds", raw.seconds);
  }
  if (!raw.speed.empty()) {
    options.speed = parse_speed_option(raw.speed);
  }
  if (!raw.timing.empty()) {
    board.timing = parse_timing_option(raw.timing);
  }
  board.terminal_input = options.uart == "pty";
  if (!raw.uart_input.empty()) {
    board.uart_input_file = raw.uart_input;
  }
  if (!raw.hse.empty()) {
    board.hse = parse_hse_option(raw.hse);
  }
  if (!raw.gdb.empty()) {
    try {
      options.gdb = sim::parse_gdb_address(raw.gdb);
    } catch (const sim::GdbServerError& e) {
      throw UsageError(e.what());
    }
  }
  if (!raw.signal.empty()) {
    board.sensor = parse_or_usage_error(sim::parse_signal_spec, raw.signal);
  }
  if (!raw.analog.empty()) {
    board.analog_inputs = parse_or_usage_error(sim::parse_analog_inputs, raw.analog);
  }
  if (!raw.replay.empty()) {
    board.sensor = sim::SensorReplay{raw.replay};
  }
  if (!raw.update.empty()) {
    board.sensor_update = parse_or_usage_error(sim::parse_update_mode, raw.update);
  }
  if (!raw.identity.empty()) {
    board.identity = sim::parse_byte_value(raw.identity);
    if (!board.identity) {
      throw UsageError("Bad identity byte " + sim::excerpt(raw.identity) +
                       " for --who-am-i; give a byte such as 0x22.");
    }
  }
  for (const std::string& text : raw.faults) {
    board.faults.push_back(parse_or_usage_error(sim::parse_fault, text));
  }
  for (const std::string& text : raw.presses) {
    board.button_presses.push_back(parse_time_option("--press-button", text));
  }
}

}  // namespace

// Identity bytes are written in hexadecimal (the sensor's own is 0x22): one without 0x is taken
// as the decimal it is, and said, so that "--who-am-i 22" is not mistaken for 0x22.
void note_decimal_identity(const RawOptions& raw, const CliOptions& options, std::ostream& err) {
  const std::string& text = raw.identity;
  if (text.empty() || text.starts_with("0x") || text.starts_with("0X") || !options.board.identity ||
      *options.board.identity < 10) {
    return;
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", *options.board.identity);
  err << "quarvel-board: --who-am-i " << text << " is taken as decimal " << text << " (" << hex
      << "); write 0x" << text << " for a hexadecimal byte\n";
}

ParsedCommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err) {
  CLI::App app("Runs a quarvel firmware image on the virtual NUCLEO-F401RE board.",
               "quarvel-board");
  RawOptions raw;
  CliOptions options;
  add_options(app, raw, options);
  try {
    app.parse(argc, argv);
    convert(app, raw, options);
    note_decimal_identity(raw, options, err);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e, out, err);
  } catch (const CLI::ParseError& e) {
    err << "quarvel-board: " << e.what() << "; see quarvel-board --help.\n";
    return kExitUsage;
  } catch (const UsageError& e) {
    err << "quarvel-board: " << e.what() << '\n';
    return kExitUsage;
  }
  return options;
}

}  // namespace quarvel::cli
