// The progress line of long runs on standard error: rewritten in place on a terminal, or one
// summary line at the end when standard error is a file or pipe (a log gets no line per
// second). When the serial stream goes to the same terminal, a progress line waits for the
// stream to be at the start of a line, so that it never cuts a report line in two.
#ifndef QUARVEL_BOARD_CLI_PROGRESS_H
#define QUARVEL_BOARD_CLI_PROGRESS_H

#include <cstdint>
#include <ostream>
#include <string>

#include "board/board.h"

namespace quarvel::cli {

class Progress {
 public:
  enum class Style {
    InPlace,       // stderr is a terminal of its own
    BetweenLines,  // stderr is the terminal the stream goes to
    Summary,       // stderr is not a terminal
  };
  Progress(std::ostream& out, Style style);

  void stream_byte(std::uint8_t byte) { at_line_start_ = byte == '\n'; }
  void update(const sim::BoardStats& stats);
  // Shows why the board is held, e.g. "waiting for the terminal to read", on the progress line
  // until the next update (a summary shows nothing).
  void hold(const sim::BoardStats& stats, const char* why);
  // A line of its own in every style, e.g. "quarvel-board: waiting for a terminal to open ...".
  void note(const std::string& line);
  void finish(const sim::BoardStats& stats);

 private:
  void write(const sim::BoardStats& stats, const char* why = nullptr);
  sim::Picoseconds interval() const;

  std::ostream& out_;
  Style style_;
  sim::Picoseconds next_;  // the first line comes after one interval
  bool at_line_start_ = true;
  bool shown_ = false;
  bool held_ = false;  // the line shows a hold, so the next update replaces it at once
};

}  // namespace quarvel::cli

#endif  // QUARVEL_BOARD_CLI_PROGRESS_H
