// quarvel-board: runs a firmware image on the virtual board from the command line.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <limits>
#include <optional>

#include "board/board.h"
#include "cli/options.h"
#include "cli/outputs.h"
#include "cli/pacer.h"
#include "cli/progress.h"
#include "core/board_state_line.h"
#include "debug/board_debug_target.h"
#include "debug/gdb_server.h"

namespace {

using quarvel::cli::CliOptions;
using quarvel::cli::Progress;
using quarvel::cli::PseudoTerminal;
using quarvel::sim::Board;
using quarvel::sim::board_state_line;
using quarvel::sim::BoardDebugTarget;
using quarvel::sim::BoardRunState;
using quarvel::sim::BoardStats;
using quarvel::sim::GdbServer;
using quarvel::sim::kPicosPerSecond;
using quarvel::sim::Picoseconds;
using quarvel::sim::RunResult;
using quarvel::sim::StopReason;

volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int /*signal*/) {
  interrupted = 1;
}

void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // A closed terminal or a dropped ssh session (SIGHUP) and SIGQUIT end the run as Ctrl-C does,
  // every trace written whole.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaction(signal, &action, nullptr);
  }
  // A reader of standard output or a file that goes away shows as a failed write, which ends the
  // run with its traces (a closed pty makes the board wait for a new terminal instead).
  std::signal(SIGPIPE, SIG_IGN);
}

Progress::Style progress_style(const CliOptions& options) {
  using Style = Progress::Style;
  if (isatty(STDERR_FILENO) == 0) {
    return Style::Summary;
  }
  const bool stream_on_terminal = options.uart == "-" && isatty(STDOUT_FILENO) != 0;
  return stream_on_terminal ? Style::BetweenLines : Style::InPlace;
}

void print_stats(const BoardStats& stats) {
  std::fprintf(stderr,
               "virtual time: %.3f s\nwall time: %.3f s\nratio: %.1f\ninstructions: %llu\n"
               "instructions fast-forwarded (polling loops): %llu\n"
               "instructions skipped (counting loops): %llu\nblocks run: %llu\n"
               "I2C transactions: %llu\nUART bytes: %llu\nLED edges: %llu\n"
               "firmware errors: %llu\nlowest stack pointer: 0x%08x\n",
               static_cast<double>(stats.virtual_time) / kPicosPerSecond, stats.wall_seconds,
               stats.ratio(), static_cast<unsigned long long>(stats.instructions),
               static_cast<unsigned long long>(stats.instructions_fast_forwarded),
               static_cast<unsigned long long>(stats.instructions_skipped),
               static_cast<unsigned long long>(stats.blocks_run),
               static_cast<unsigned long long>(stats.i2c_transactions),
               static_cast<unsigned long long>(stats.uart_bytes),
               static_cast<unsigned long long>(stats.led_edges),
               static_cast<unsigned long long>(stats.firmware_errors), stats.lowest_stack_pointer);
  std::fputs(quarvel::sim::sampling_lines(stats.sampling).c_str(), stderr);
}

// "quarvel-board: lockup at 0.001790 s in fault (0x08000018): the core spins at ...".
std::string lockup_sentence(const RunResult& result) {
  char at[64];
  std::snprintf(at, sizeof at, "%.6f s in ", static_cast<double>(result.at) / kPicosPerSecond);
  char pc[16];
  std::snprintf(pc, sizeof pc, " (0x%08x): ", result.pc);
  return "quarvel-board: lockup at " + std::string(at) + result.where + pc + result.detail + ".";
}

// A wait for the terminal to read shows on the progress line only once it has lasted this long,
// so that the short waits of a reader that keeps up do not make the line flicker.
constexpr auto kShowReadingWaitAfter = std::chrono::milliseconds(250);

// Holds the board while the serial terminal cannot take its bytes: no slice runs, so virtual
// time stands still and the traces stay as they would be without the wait. Ends early on Ctrl-C.
// Returns whether the board was held at all.
bool hold_for_terminal(PseudoTerminal* terminal, Progress& progress, const Board& board,
                       bool to_the_end) {
  if (terminal == nullptr) {
    return false;
  }
  using Wait = PseudoTerminal::Wait;
  const auto start = std::chrono::steady_clock::now();
  Wait shown = Wait::None;
  bool held = false;
  for (Wait wait = terminal->wait_for(to_the_end); wait != Wait::None && interrupted == 0;
       wait = terminal->wait_for(to_the_end)) {
    if (wait == Wait::Reader && shown != Wait::Reader) {
      progress.note("quarvel-board: waiting for a terminal to open " + terminal->path());
      shown = wait;
    } else if (wait == Wait::Reading && shown != Wait::Reading &&
               std::chrono::steady_clock::now() - start >= kShowReadingWaitAfter) {
      progress.hold(board.stats(), "waiting for the terminal to read");
      shown = wait;
    }
    terminal->sleep(wait);
    held = true;
  }
  return held;
}

// Sends what the terminal typed to the board from its current virtual time on, and logs it as a
// --uart-input line: the wall clock decides when the board takes input, the log says when that
// was in virtual time, so that the run can be repeated.
void take_typed_input(PseudoTerminal* terminal, Progress& progress, Board& board) {
  if (terminal == nullptr) {
    return;
  }
  std::string typed = terminal->typed();
  if (!typed.empty()) {
    progress.note("quarvel-board: serial input " +
                  quarvel::sim::uart_input_line(board.send_uart(std::move(typed))));
  }
}

// Serves one GDB client with the board halted. Returns how the run ended when it ended in the
// session (the time limit, a lockup, GDB's kill or Ctrl-C); nothing when GDB detached and the
// board runs on.
std::optional<RunResult> debug_session(GdbServer& gdb, Board& board, Picoseconds until,
                                       std::optional<double> speed) {
  BoardDebugTarget target(board, until);
  // A continue runs at --speed as a run without GDB does; time stands still while halted.
  quarvel::cli::Pacer pacer(speed, board.now());
  target.set_pace([&pacer, speed](Picoseconds now, bool resumed) {
    if (resumed) {
      pacer = quarvel::cli::Pacer(speed, now);
    } else if (interrupted == 0) {
      pacer.wait_for(now);
    }
  });
  const GdbServer::SessionEnd end = gdb.serve(target, std::cerr, [] { return interrupted != 0; });
  const std::optional<RunResult>& last = target.last_result();
  if (last && (last->reason == StopReason::TimeLimit || last->reason == StopReason::Lockup)) {
    return last;
  }
  if (end == GdbServer::SessionEnd::Killed || end == GdbServer::SessionEnd::Stopped) {
    return RunResult{StopReason::Requested, board.now(), 0, {}, "ended from the debugger"};
  }
  return std::nullopt;
}

int run(CliOptions& options) {
  catch_interrupts();  // also while an output waits for its reader
  quarvel::cli::Outputs outputs(options, std::cerr, [] { return interrupted != 0; });
  options.board.firmware_error_echo = &std::cerr;
  if (options.log_events) {
    options.board.event_echo = &std::cerr;
  }
  Board board(std::move(options.board));
  Progress progress(std::cerr, progress_style(options));
  board.add_uart_listener([&progress](std::uint8_t byte) { progress.stream_byte(byte); });

  const auto until =
      options.seconds.value_or(std::numeric_limits<quarvel::sim::Picoseconds>::max());
  PseudoTerminal* terminal = outputs.terminal();
  hold_for_terminal(terminal, progress, board, false);  // the first byte goes to a reader
  std::optional<GdbServer> gdb;
  if (options.gdb) {
    gdb.emplace(*options.gdb);
    const std::string sentence = "quarvel-board: GDB server on " + gdb->address() +
                                 (options.gdb_wait ? "; the board waits at reset for GDB to connect"
                                                   : "; GDB may attach at any time");
    std::cerr << board_state_line(options.gdb_wait ? BoardRunState::Halted : BoardRunState::Running,
                                  sentence)
              << '\n';
  }
  quarvel::cli::Pacer pacer(options.speed, board.now());
  bool debugger_first = options.gdb_wait;
  std::optional<RunResult> ended;  // by a debug session
  RunResult result{};
  for (;;) {
    if (gdb && (debugger_first || gdb->client_waiting())) {
      debugger_first = false;
      ended = debug_session(*gdb, board, until, options.speed);
      pacer = quarvel::cli::Pacer(options.speed, board.now());
      if (ended) {
        result = *ended;
        break;
      }
    }
    result = board.run_until(until, [&] {
      progress.update(board.stats());
      take_typed_input(terminal, progress, board);
      if (hold_for_terminal(terminal, progress, board, false)) {
        pacer = quarvel::cli::Pacer(options.speed, board.now());  // no rush to make up the wait
      } else if (interrupted == 0) {
        pacer.wait_for(board.now());
      }
      return interrupted == 0 && outputs.writable() && !(gdb && gdb->client_waiting());
    });
    if (result.reason != StopReason::Requested || interrupted != 0 || !outputs.writable()) {
      break;
    }
  }
  if (result.reason == StopReason::TimeLimit) {
    pacer.wait_for(result.at);  // the last slice is paced too: S seconds take S / N seconds
  }
  if (interrupted == 0 && outputs.writable()) {
    hold_for_terminal(terminal, progress, board, true);  // closing would lose what is unread
  }
  progress.finish(board.stats());
  if (options.stats) {
    print_stats(board.stats());
  }
  if (result.reason == StopReason::Lockup) {
    std::cerr << board_state_line(BoardRunState::LockedUp, lockup_sentence(result)) << '\n';
    return quarvel::cli::kExitLockup;
  }
  if (!outputs.writable()) {
    outputs.report_failures(std::cerr, static_cast<double>(result.at) / kPicosPerSecond);
    return quarvel::cli::kExitOutputLost;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = quarvel::cli::parse_command_line(argc, argv, std::cout, std::cerr);
  if (const int* status = std::get_if<int>(&parsed)) {
    return *status;
  }
  try {
    return run(std::get<CliOptions>(parsed));
  } catch (const quarvel::cli::OutputWaitStopped& e) {  // ended as asked, like Ctrl-C in a run
    std::cerr << "quarvel-board: " << e.what() << '\n';
    return 0;
  } catch (const std::runtime_error& e) {  // the image, the sensor data or an output file
    std::cerr << "quarvel-board: " << e.what() << '\n';
    return quarvel::cli::kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "quarvel-board: internal error (" << e.what() << "); please report it.\n";
    return 1;
  }
}
