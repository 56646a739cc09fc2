// The board's state as the dashboard reads it from the board's messages, line by line: what
// each line moves it to, and which lines the banner keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live/board_state.h"

namespace quarvel::view {
namespace {

std::string state_after(const std::vector<std::string>& lines) {
  BoardState state;
  for (const std::string& line : lines) {
    state.read_line(line);
  }
  const std::string json = state.json();
  const std::size_t at = json.find("\"state\":\"") + 9;
  return json.substr(at, json.find('"', at) - at);
}

TEST(BoardState, EachLineOfTheBoardMovesItsState) {
  const std::string waits =
      "quarvel-board: GDB server on 127.0.0.1:3333; the board waits at reset for GDB to connect";
  const struct {
    const char* name;
    std::vector<std::string> lines;
    const char* state;
  } cases[] = {
      {"nothing yet", {}, "running"},
      {"waiting at reset for GDB", {waits}, "halted"},
      {"GDB connected", {waits, "GDB connected from 127.0.0.1:40000"}, "GDB attached"},
      {"GDB halted it at a breakpoint",
       {waits, "GDB connected from 127.0.0.1:40000", "GDB resumed the board",
        "GDB halted the board"},
       "halted"},
      {"GDB resumed it",
       {"GDB connected from 127.0.0.1:40000", "GDB halted the board", "GDB resumed the board"},
       "GDB attached"},
      {"GDB detached", {"GDB connected from 127.0.0.1:40000", "GDB detached"}, "running"},
      {"a lockup, then its exit status",
       {"quarvel-board: lockup at 0.001790 s in HardFault_Handler (0x08000fa8): the core spins",
        "exit status: 3"},
       "locked up"},
      {"the time limit", {"exit status: 0"}, "ended"},
      {"a bad option",
       {"quarvel-board: --speed: give realtime, N or max", "exit status: 2"},
       "failed"},
      {"nothing after the exit status counts", {"exit status: 0", "GDB halted the board"}, "ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(state_after(c.lines), c.state);
  }
}

TEST(BoardState, TheBannerKeepsTheBoardsOwnMessagesWithAFaultReportsLines) {
  BoardState state;
  for (const char* line :
       {"[quarvel-board 0.1 s virtual, 0.0 s wall, ratio 5.0]",
        "quarvel-board: fault: HardFault from 0x08000010 (reset)", "  stacked frame at 0x20017FE0",
        "GDB resumed the board", "exit status: 3"}) {
    state.read_line(line);
  }
  const std::string json = state.json();
  EXPECT_NE(json.find("\"abnormal\":true"), std::string::npos) << json;
  EXPECT_NE(json.find("quarvel-board: fault: HardFault"), std::string::npos) << json;
  EXPECT_NE(json.find("  stacked frame at 0x20017FE0"), std::string::npos) << json;
  EXPECT_EQ(json.find("ratio 5.0"), std::string::npos) << json;
  EXPECT_EQ(json.find("GDB resumed"), std::string::npos) << json;
}

}  // namespace
}  // namespace quarvel::view
