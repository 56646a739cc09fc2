// What the terminal sends to the board's serial port during a run, as chunks of bytes from
// virtual times on, and the --uart-input file that scripts it.
#ifndef QUARVEL_SIM_BOARD_UART_INPUT_H
#define QUARVEL_SIM_BOARD_UART_INPUT_H

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/timeline.h"

namespace quarvel::sim {

// `bytes` sent from virtual time `at` on, back to back at the line's rate; a chunk that comes
// while the one before is still on the line follows it directly.
struct UartChunk {
  Picoseconds at;
  std::string bytes;
  bool operator==(const UartChunk&) const = default;
};

// The --uart-input format, one chunk a line:
//   @TIME TEXT   TEXT from virtual time TIME on (2.5s, 300ms, 40us)
//   TEXT         TEXT right after the chunk before
//   #...         a comment
// TEXT runs to the end of the line, without the newline; \n, \r, \t, \\ and \xHH stand for those
// bytes, and a line that starts with @ or # as text begins with \x40 or \x23. Times never go
// back. On failure: nullopt and `error` set to one sentence naming the line.
std::optional<std::vector<UartChunk>> parse_uart_input(std::string_view text, std::string& error);
// Reads and parses a --uart-input file; throws BoardError.
std::vector<UartChunk> load_uart_input(const std::filesystem::path& path);
// The line of the format that gives `chunk` back: "@1.250000000000s ok\r".
std::string uart_input_line(const UartChunk& chunk);

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_BOARD_UART_INPUT_H
