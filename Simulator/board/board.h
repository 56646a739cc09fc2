// The virtual board: the processor and every model the firmware touches, wired as on the
// NUCLEO-F401RE with the accelerometer on I2C1, plus the stimuli of a run (sensor signal,
// faults, button presses) and its traces. Tests drive it in-process; quarvel-board is a thin
// command line over it.
#ifndef QUARVEL_SIM_BOARD_BOARD_H
#define QUARVEL_SIM_BOARD_BOARD_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "board/board_description.h"
#include "board/elf_image.h"
#include "board/fault_plan.h"
#include "board/sample_timing.h"
#include "board/uart_input.h"
#include "core/cpu.h"
#include "core/diagnostics.h"
#include "core/timeline.h"
#include "devices/accelerometer.h"
#include "devices/analog_inputs.h"
#include "devices/sample_source.h"
#include "devices/signal_spec.h"
#include "peripherals/i2c.h"
#include "peripherals/rcc.h"

namespace quarvel::sim {

// Options that cannot make a board (an unreadable recording, a bad sensor rate); what() is one
// sentence. Images that cannot run throw ElfError.
class BoardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A CSV of raw "x,y,z" counts, one sample a line, replayed in a loop.
struct SensorReplay {
  std::filesystem::path csv;
};

// Where the traces go; streams are not owned and must outlive the board. nullptr: not traced.
struct TraceSinks {
  std::ostream* uart = nullptr;        // the bytes as a terminal receives them
  std::ostream* i2c = nullptr;         // "MS.mmm S D4 A 0F A Sr D5 A 22 NA P"
  std::ostream* led = nullptr;         // "MS.mmm 1"
  std::ostream* exceptions = nullptr;  // "MS.mmm entry 15 SysTick"
  std::ostream* pins = nullptr;        // "MS.mmm PA5 1": what every output pin drives
};

struct BoardOptions {
  std::filesystem::path firmware;
  std::variant<SignalSettings, SensorReplay> sensor = default_scenario();
  Accelerometer::UpdateMode sensor_update{Accelerometer::UpdateMode::Kind::Odr, 1000.0};
  std::optional<std::uint8_t> identity;  // default: the sensor's own 0x22
  std::vector<Fault> faults;
  std::vector<Picoseconds> button_presses;  // virtual times at which B1 is pressed
  AnalogInputs analog_inputs;               // what ADC1's pins carry (--adc); 0 V by default
  HseClock hse;                             // default: the debug probe's 8 MHz on OSC_IN (bypass)
  // What the terminal sends to the serial port: a --uart-input file (empty path: none), read at
  // start, then these chunks.
  std::filesystem::path uart_input_file;
  std::vector<UartChunk> uart_input;
  // A terminal may send input at any time (send_uart): a core asleep with nothing scheduled
  // waits for it, slice by slice, instead of locking up.
  bool terminal_input = false;
  TraceSinks traces;
  std::ostream* firmware_error_echo = nullptr;  // firmware errors also written here as they occur
  // Each injected fault's start and end and each button press, as a board event line
  // (core/board_state_line.h) with its virtual time, written here as it happens.
  std::ostream* event_echo = nullptr;
  // Count the turns of status-polling loops instead of running them (Cpu::set_fast_forward);
  // the traces are the same either way, only the wall time differs.
  bool fast_forward = true;
  // Skip the turns of counting loops (delay loops) by setting their counter
  // (Cpu::set_skip_counting_loops); the traces are the same either way.
  bool skip_counting_loops = true;
  Timing timing = Timing::CoreCycles;  // Cpu::set_timing
};

struct RunResult {
  StopReason reason;
  Picoseconds at;      // virtual time when the run stopped
  std::uint32_t pc;    // where the core was
  std::string where;   // the function holding pc, e.g. "HardFault_Handler" ("?" if none)
  std::string detail;  // lockup: one line saying why the core cannot go on
};

struct BoardStats {
  Picoseconds virtual_time;
  double wall_seconds;  // host time spent running; measured for this report only
  std::uint64_t instructions;
  std::uint64_t instructions_fast_forwarded;  // of instructions: polling-loop turns counted
  std::uint64_t instructions_skipped;         // of instructions: counting-loop turns skipped
  std::uint64_t blocks_run;                   // blocks of code the engine really ran
  std::uint64_t i2c_transactions;
  std::uint64_t uart_bytes;
  std::uint64_t led_edges;
  std::uint64_t firmware_errors;
  std::uint32_t lowest_stack_pointer;
  SamplingStats sampling;  // the sensor's sample reads: sample rate and frames
  double ratio() const;    // virtual time per wall time
};

class Chip;

class Board {
  class Parts;

 public:
  // What a debugger and the inspection view (debug/) reach inside the board: the processor, the
  // runs a debugger makes, the last fault handler entry's report, the models they show. A port
  // stands for the board's parts of the moment: take a new one after restart().
  class DebugPort {
   public:
    Cpu& cpu() const;
    // Runs `instructions` instructions (Cpu::step), or until `until` or another stop.
    RunResult step(std::uint64_t instructions, Picoseconds until) const;
    // Runs until `instructions` instructions have retired since power-on (or, where one step of
    // the engine retires several, the first boundary at or after it), or until `until` or
    // another stop.
    RunResult run_to_count(std::uint64_t instructions, Picoseconds until) const;
    // Of the last fault handler entered (board/fault_report.h).
    const std::string& last_fault_report() const;
    Chip& chip() const;
    const Accelerometer& accelerometer() const;

   private:
    friend class Board;
    explicit DebugPort(Parts& parts) : parts_(&parts) {}
    Parts* parts_;
  };

  static constexpr int kLedPin = device_row(DeviceKind::Led).at;
  static constexpr int kButtonPin = device_row(DeviceKind::Button).at;  // active low, pulled up
  static constexpr Picoseconds kButtonHold = 100 * kPicosPerMilli;
  static constexpr Picoseconds kSlice = 10 * kPicosPerMilli;  // between stop-request polls

  // Loads the image and resets the board. Throws ElfError or BoardError.
  explicit Board(BoardOptions options);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Runs until virtual time `until`, a lockup, or `keep_going` (asked between slices of
  // kSlice virtual time) returning false. Trace streams are flushed on return.
  RunResult run_until(Picoseconds until, const std::function<bool()>& keep_going = {});
  RunResult run_for(Picoseconds duration);
  // Starts the run again from power-on, with the same image and options (a debugger going back
  // in time repeats the run to an earlier instruction). What the board already showed (serial
  // bytes, bus transactions, LED edges, exceptions, firmware errors: on every trace and to every
  // listener) is not shown again as the repeated run passes it. The listeners stay;
  // program-counter watches belong to the run that set them and end with it.
  void restart();

  Picoseconds now() const;
  BoardStats stats() const;
  const std::vector<FirmwareError>& firmware_errors() const;
  const ElfImage& image() const;

  // The terminal sends `bytes` to the serial port from now on; returns the chunk as sent, for
  // the run's log. A restart sends it again at the same virtual time.
  UartChunk send_uart(std::string bytes);
  void add_uart_listener(std::function<void(std::uint8_t byte)> listener);
  void add_i2c_listener(std::function<void(const I2c::Transaction&)> listener);
  void add_led_listener(std::function<void(Picoseconds at, bool level)> listener);
  void add_exception_listener(std::function<void(const ExceptionEvent&)> listener);

  DebugPort debug_port() const { return DebugPort(*parts_); }

 private:
  std::unique_ptr<Parts> parts_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_BOARD_BOARD_H
