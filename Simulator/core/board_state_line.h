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

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_BOARD_STATE_LINE_H
