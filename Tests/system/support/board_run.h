// One run of the real firmware image on the virtual board, as every system test runs it: board
// options and a plan in; the serial bytes with their arrival times, the I2C transactions, the LED
// edges, the exceptions taken, the stop result, the board's own figures and probes out.
#ifndef QUARVEL_TESTS_SYSTEM_SUPPORT_BOARD_RUN_H
#define QUARVEL_TESTS_SYSTEM_SUPPORT_BOARD_RUN_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"

namespace quarvel::test {

using sim::Picoseconds;

constexpr Picoseconds kSecond = sim::kPicosPerSecond;
constexpr Picoseconds kMs = sim::kPicosPerMilli;
constexpr Picoseconds kUs = sim::kPicosPerMicro;
// One character on the wire at 115200 baud, 8N1: start bit, eight data bits, stop bit.
constexpr Picoseconds kCharacterTime = 10 * kSecond / 115200;

// The built image; throws std::runtime_error saying how to build it when it is missing.
const std::filesystem::path& firmware_image();

struct LedEdge {
  Picoseconds at;
  bool level;
};

struct BoardRun {
  std::string uart;
  std::vector<Picoseconds> uart_times;  // when each byte had been received (end of its frame)
  std::vector<std::uint64_t> uart_instructions;  // instructions retired by then
  std::vector<sim::I2c::Transaction> i2c;
  std::vector<LedEdge> led;
  std::vector<int> exceptions;                        // numbers of the exceptions entered, in order
  std::vector<sim::ExceptionEvent> exception_events;  // every entry and return, in order
  std::vector<sim::FirmwareError> errors;
  sim::RunResult result{};
  sim::BoardStats stats{};
  // Probes taken when the run stopped.
  bool button_line_pending = false;
  std::uint32_t heap_end = 0;             // the allocator's end of heap
  std::uint8_t sensor_configuration = 0;  // the accelerometer's register 0x10 as it holds it
  std::vector<std::uint32_t> sram;        // its words, if the plan asked for them

  // When byte `index` started to go out on the line.
  Picoseconds uart_start(std::size_t index) const { return uart_times.at(index) - kCharacterTime; }
  // The bytes that had been received by `t`.
  std::string uart_until(Picoseconds t) const;
  // The firmware errors as text, one a line, for failure messages.
  std::string error_text() const;
};

struct RunPlan {
  Picoseconds max_time;  // 0: the board as reset, before its first instruction
  // Stop as soon as this many serial bytes have been received, or this many I2C transactions
  // made (checked every board slice); 0: no such limit.
  std::size_t uart_bytes = 0;
  std::size_t i2c_transactions = 0;
  bool keep_sram = false;  // keep all of SRAM in BoardRun::sram
  // Runs the board to max_time in place of Board::run_until, e.g. with watches set or from a
  // debugger; the byte and transaction limits are then not checked.
  std::function<sim::RunResult(sim::Board&, Picoseconds until)> drive = {};
};

// Boots the firmware image with `options` (their firmware path is replaced and their trace
// sinks dropped) and runs it as `plan` says.
BoardRun run_image(sim::BoardOptions options, RunPlan plan);

struct TimeSpan {
  Picoseconds begin;
  Picoseconds end;
};

// The stretches in which the firmware was sending text: from the start of a byte to the end of
// the last byte before a pause on the line longer than `quiet`.
std::vector<TimeSpan> uart_bursts(const BoardRun& run, Picoseconds quiet);

// The fault a --fault argument describes; throws std::invalid_argument with the parser's
// message for a bad one.
sim::Fault fault(const std::string& text);

// Where the first `count` LED edges stop being high, low, high, ... (the LED starts low, and
// each sample toggles it once): "" if they all are, else the first edge that is not.
std::string led_deviation(const std::vector<LedEdge>& edges, std::size_t count);

// A linker symbol of the firmware image; throws std::runtime_error naming it when absent.
std::uint32_t image_symbol(const std::string& name);

}  // namespace quarvel::test

#endif  // QUARVEL_TESTS_SYSTEM_SUPPORT_BOARD_RUN_H
