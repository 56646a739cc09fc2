// The lines of the board's log (quarvel-board's standard error) that say what state the board
// is in, for whoever follows the log as it is written (the live dashboard). Each is a tag with
// the state's keyword, then the sentence for people:
//
//   [board-state halted] GDB halted the board
//   [board-state gdb-attached] GDB connected from 127.0.0.1:40000
//   [board-state locked-up] quarvel-board: lockup at 0.001790 s in fault (0x08000018): ...
//
// A reader goes by the tag and the keyword alone, so the sentences may be reworded freely.
// Header only: the view includes it without linking the simulator.
#ifndef QUARVEL_SIM_CORE_BOARD_STATE_LINE_H
#define QUARVEL_SIM_CORE_BOARD_STATE_LINE_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::sim {

enum class BoardRunState {
  Running,      // the board runs on its own (from the start, and once GDB has let go)
  Halted,       // waiting at reset for GDB, or halted by GDB (a breakpoint, a step, Ctrl-C)
  GdbAttached,  // GDB is attached and the board runs
  LockedUp,     // the core spins in a fault: the run is over
};

struct BoardRunStateKeyword {
  BoardRunState state;
  std::string_view keyword;
};

inline constexpr std::array<BoardRunStateKeyword, 4> kBoardRunStateKeywords{{
    {BoardRunState::Running, "running"},
    {BoardRunState::Halted, "halted"},
    {BoardRunState::GdbAttached, "gdb-attached"},
    {BoardRunState::LockedUp, "locked-up"},
}};

// Each state's row is at the state's own index, so that a state finds its keyword at once.
constexpr bool board_run_state_rows_in_order() {
  for (std::size_t i = 0; i < kBoardRunStateKeywords.size(); ++i) {
    if (static_cast<std::size_t>(kBoardRunStateKeywords[i].state) != i) {
      return false;
    }
  }
  return true;
}
static_assert(board_run_state_rows_in_order(), "kBoardRunStateKeywords lists the states in order");

inline constexpr std::string_view kBoardStateTag = "[board-state ";
inline constexpr std::string_view kBoardStateTagEnd = "] ";

constexpr std::string_view board_run_state_keyword(BoardRunState state) {
  return kBoardRunStateKeywords[static_cast<std::size_t>(state)].keyword;
}

// The line, without its line end, that says the board is now in `state`.
inline std::string board_state_line(BoardRunState state, std::string_view sentence) {
  std::string line(kBoardStateTag);
  line.append(board_run_state_keyword(state)).append(kBoardStateTagEnd).append(sentence);
  return line;
}

struct BoardStateLine {
  BoardRunState state;
  std::string_view sentence;  // the rest of the line, after the tag
};

// The state a line of the log gives, or nothing when it is no state line: untagged, or tagged
// with a keyword this reader does not know.
inline std::optional<BoardStateLine> read_board_state_line(std::string_view line) {
  if (!line.starts_with(kBoardStateTag)) {
    return std::nullopt;
  }
  const std::string_view rest = line.substr(kBoardStateTag.size());
  const std::size_t end = rest.find(kBoardStateTagEnd);
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view keyword = rest.substr(0, end);
  const auto* known =
      std::find_if(kBoardRunStateKeywords.begin(), kBoardRunStateKeywords.end(),
                   [keyword](const BoardRunStateKeyword& row) { return row.keyword == keyword; });
  if (known == kBoardRunStateKeywords.end()) {
    return std::nullopt;
  }
  return BoardStateLine{known->state, rest.substr(end + kBoardStateTagEnd.size())};
}

// The lines that say what was done to the board while it ran (quarvel-board --log-events): an
// injected fault starting or ending, a press of the user button. Each is a tag with the event's
// keyword and its virtual time in seconds, then the sentence for people:
//
//   [board-event fault-start 5.000000] sensor-absent starts at 5.000000 s
//   [board-event fault-end 5.300000] sensor-absent ends at 5.300000 s
//   [board-event button-press 2.500000] B1 pressed at 2.500000 s
//
// The times are those of the options that give the run again (--fault, --press-button).
enum class BoardEvent { FaultStart, FaultEnd, ButtonPress };

struct BoardEventKeyword {
  BoardEvent event;
  std::string_view keyword;
};

inline constexpr std::array<BoardEventKeyword, 3> kBoardEventKeywords{{
    {BoardEvent::FaultStart, "fault-start"},
    {BoardEvent::FaultEnd, "fault-end"},
    {BoardEvent::ButtonPress, "button-press"},
}};

inline constexpr std::string_view kBoardEventTag = "[board-event ";

// "5.000000": the virtual time in seconds with the microseconds, as the lines write it.
inline std::string board_event_seconds(std::uint64_t picoseconds) {
  const std::uint64_t micros = picoseconds / 1'000'000;  // picoseconds per microsecond
  std::string fraction = std::to_string(micros % 1'000'000);
  fraction.insert(0, 6 - fraction.size(), '0');
  return std::to_string(micros / 1'000'000) + "." + fraction;
}

// The line, without its line end, for `event` at virtual time `picoseconds`; `what` names the
// fault or the button: "sensor-absent starts at 5.000000 s".
inline std::string board_event_line(BoardEvent event, std::uint64_t picoseconds,
                                    std::string_view what) {
  const std::string seconds = board_event_seconds(picoseconds);
  const auto* row = std::find_if(kBoardEventKeywords.begin(), kBoardEventKeywords.end(),
                                 [event](const BoardEventKeyword& r) { return r.event == event; });
  const std::string_view verb = event == BoardEvent::FaultStart ? " starts at "
                                : event == BoardEvent::FaultEnd ? " ends at "
                                                                : " pressed at ";
  std::string line(kBoardEventTag);
  line.append(row->keyword).append(" ").append(seconds).append(kBoardStateTagEnd);
  line.append(what).append(verb).append(seconds).append(" s");
  return line;
}

struct BoardEventLine {
  BoardEvent event;
  std::string_view seconds;   // the virtual time as written, e.g. "5.000000"
  std::string_view sentence;  // the rest of the line, after the tag
};

// The event a line of the log gives, or nothing when it is no event line.
inline std::optional<BoardEventLine> read_board_event_line(std::string_view line) {
  if (!line.starts_with(kBoardEventTag)) {
    return std::nullopt;
  }
  const std::string_view rest = line.substr(kBoardEventTag.size());
  const std::size_t end = rest.find(kBoardStateTagEnd);
  const std::size_t space = rest.find(' ');
  if (end == std::string_view::npos || space == std::string_view::npos || space >= end) {
    return std::nullopt;
  }
  const std::string_view keyword = rest.substr(0, space);
  const auto* known =
      std::find_if(kBoardEventKeywords.begin(), kBoardEventKeywords.end(),
                   [keyword](const BoardEventKeyword& row) { return row.keyword == keyword; });
  if (known == kBoardEventKeywords.end()) {
    return std::nullopt;
  }
  return BoardEventLine{known->event, rest.substr(space + 1, end - space - 1),
                        rest.substr(end + kBoardStateTagEnd.size())};
}

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_BOARD_STATE_LINE_H
