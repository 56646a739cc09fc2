// One run of the real firmware image on the virtual board, with everything it showed the outside
// world: the serial bytes with their arrival times, the I2C transactions, the LED edges, the
// exceptions taken and the board's own figures.
#ifndef QUARVEL_TESTS_SYSTEM_E2E_BOARD_RUN_H
#define QUARVEL_TESTS_SYSTEM_E2E_BOARD_RUN_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"

namespace quarvel::e2e {

using sim::Picoseconds;

constexpr Picoseconds kSecond = sim::kPicosPerSecond;
constexpr Picoseconds kMs = sim::kPicosPerMilli;
constexpr Picoseconds kUs = sim::kPicosPerMicro;
// One character on the wire at 115200 baud, 8N1: start bit, eight data bits, stop bit.
constexpr Picoseconds kCharacterTime = 10 * kSecond / 115200;

const std::filesystem::path& firmware_image();

struct LedEdge {
  Picoseconds at;
  bool level;
};

struct BoardRun {
  std::string uart;
  std::vector<Picoseconds> uart_times;  // when each byte had been received (end of its frame)
  std::vector<sim::I2c::Transaction> i2c;
  std::vector<LedEdge> led;
  std::vector<int> exceptions;  // numbers of the exceptions entered, in order
  std::vector<sim::FirmwareError> errors;
  sim::RunResult result{};
  sim::BoardStats stats{};
  bool button_line_pending = false;
  std::uint32_t heap_end = 0;  // the allocator's end of heap when the run stopped

  // When byte `index` started to go out on the line.
  Picoseconds uart_start(std::size_t index) const { return uart_times.at(index) - kCharacterTime; }
  // The firmware errors as text, one a line, for failure messages.
  std::string error_text() const;
};

struct TimeSpan {
  Picoseconds begin;
  Picoseconds end;
};

// The stretches in which the firmware was sending text: from the start of a byte to the end of
// the last byte before a pause on the line longer than `quiet`.
std::vector<TimeSpan> uart_bursts(const BoardRun& run, Picoseconds quiet);

struct RunLimit {
  Picoseconds max_time;
  // Stop as soon as this many serial bytes have been received (checked every board slice);
  // 0: run for max_time.
  std::size_t uart_bytes = 0;
};

// Boots the firmware image with `options` (their firmware path is replaced) and runs it.
BoardRun run_image(sim::BoardOptions options, RunLimit limit);

// The fault a --fault argument describes; throws std::invalid_argument with the parser's
// message for a bad one.
sim::Fault fault(const std::string& spec);

// Where the first `count` LED edges stop being high, low, high, ... (the LED starts low, and
// each sample toggles it once): "" if they all are, else the first edge that is not.
std::string led_deviation(const std::vector<LedEdge>& edges, std::size_t count);

// A linker symbol of the firmware image; throws std::runtime_error naming it when absent.
std::uint32_t image_symbol(const std::string& name);

}  // namespace quarvel::e2e

#endif  // QUARVEL_TESTS_SYSTEM_E2E_BOARD_RUN_H
