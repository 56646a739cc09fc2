// The virtual board's state as its messages tell it: quarvel-board's standard error, read line
// by line as it is written (make run keeps it in build/host/board.log), and the line
// "exit status: N" that whoever started the board appends when it ends.
//
// The board says each change of its state on a state line (Simulator/core/board_state_line.h),
// "[board-state KEYWORD] sentence", and the state follows the keyword, never the sentence:
//
//   running       from the start, and on "[board-state running] ..." (GDB detached or gone)
//   halted        "[board-state halted] ..." (waiting at reset for GDB, or halted by GDB)
//   GDB attached  "[board-state gdb-attached] ..." (GDB connected, or resumed the board)
//   locked up     "[board-state locked-up] ..."
//   ended         exit status 0 (the time limit, Ctrl-C)
//   failed        any other exit status (a bad option or input, a lost output)
//
// What was done to the board while it ran (quarvel-board --log-events: a fault starting or
// ending, a button press) comes on event lines, "[board-event KEYWORD SECONDS] sentence"; the
// latest of them are kept with their virtual times for the page.
//
// The board's own messages ("quarvel-board: ..." lines, a state line's included, without its
// tag, and the indented lines of a fault report) are kept for the page's banner, shown once the
// run stops abnormally: a fault, a lockup, or an exit status other than 0.
#ifndef QUARVEL_TOOLS_VIEW_LIVE_BOARD_STATE_H
#define QUARVEL_TOOLS_VIEW_LIVE_BOARD_STATE_H

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/board_state_line.h"

namespace quarvel::view {

class BoardState {
 public:
  static constexpr std::size_t kMessagesKept = 20;
  static constexpr std::size_t kEventsKept = 100;
  static constexpr std::string_view kExitLine = "exit status: ";

  // Reads one line of the log, without its line end.
  void read_line(std::string_view line);
  // A message of the viewer's own about the log, e.g. that it could not be read further.
  void note(std::string_view message);

  // The exit status line has come: nothing more will.
  bool ended() const { return exit_status_.has_value(); }
  // {"state":"locked up","abnormal":true,"exit_status":3,"messages":["quarvel-board: ..."],
  //  "events":[{"kind":"fault-start","at":5.0,"text":"sensor-absent starts at 5.000000 s"}]}
  // (exit_status only once known)
  std::string json() const;

 private:
  void keep(std::string_view message);
  // "locked up" whatever came after the lockup, else "ended" or "failed" once the exit status
  // has come, else the state the board's latest state line gave.
  std::string_view state_name() const;

  sim::BoardRunState run_state_ = sim::BoardRunState::Running;
  bool faulted_ = false;
  std::optional<int> exit_status_;
  std::deque<std::string> messages_;
  struct Event {
    std::string kind;  // the keyword: fault-start, fault-end, button-press
    double at = 0.0;   // virtual seconds
    std::string text;
  };
  std::deque<Event> events_;
  bool in_message_ = false;  // the last line was a message: indented lines continue it
};

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_LIVE_BOARD_STATE_H
