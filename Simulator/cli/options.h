// The command line of quarvel-board, turned into what a run needs.
#ifndef QUARVEL_BOARD_CLI_OPTIONS_H
#define QUARVEL_BOARD_CLI_OPTIONS_H

#include <optional>
#include <string>
#include <variant>

#include "board/board.h"
#include "debug/gdb_address.h"

namespace quarvel::cli {

struct CliOptions {
  sim::BoardOptions board;                  // without trace sinks: main opens them
  std::optional<sim::Picoseconds> seconds;  // none: run until interrupted
  std::optional<double> speed;              // times real time; none: as fast as possible
  std::string uart = "-";                   // FILE, "-" (stdout) or "pty"
  std::string i2c_trace;                    // empty: none
  std::string led_trace;
  std::string pin_trace;
  std::string exception_trace;
  bool stats = false;
  bool log_events = false;  // injected faults and button presses as event lines on stderr
  std::optional<sim::GdbAddress> gdb;  // serve a GDB client there
  bool gdb_wait = false;               // halt at reset until GDB connects
};

// Either the options, or the exit status to end with at once (--help: 0, a usage error: 2,
// after the message has been written to `err`).
using ParsedCommandLine = std::variant<CliOptions, int>;
ParsedCommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err);

// Exit statuses besides 0 (time limit reached, or interrupted).
constexpr int kExitOutputLost = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLockup = 3;

}  // namespace quarvel::cli

#endif  // QUARVEL_BOARD_CLI_OPTIONS_H
