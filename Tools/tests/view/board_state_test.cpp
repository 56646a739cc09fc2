// The board's state as the dashboard reads it from the board's messages, line by line: the state
// lines as the board's own formatter writes them, what each moves the state to, lines that are
// no state lines, and which lines the banner keeps.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/board_state_line.h"
#include "live/board_state.h"

#include <nlohmann/json.hpp>

namespace quarvel::view {
namespace {

using sim::board_state_line;
using sim::BoardRunState;

std::string state_after(const std::vector<std::string>& lines) {
  BoardState state;
  for (const std::string& line : lines) {
    state.read_line(line);
  }
  const std::string json = state.json();
  const std::size_t at = json.find("\"state\":\"") + 9;
  return json.substr(at, json.find('"', at) - at);
}

// Each of the board's states with the name the page shows for it.
const struct {
  BoardRunState state;
  const char* name;
} kPageNames[] = {
    {BoardRunState::Running, "running"},
    {BoardRunState::Halted, "halted"},
    {BoardRunState::GdbAttached, "GDB attached"},
    {BoardRunState::LockedUp, "locked up"},
};

TEST(BoardStateLine, ReadsBackEachStateAndSentenceItsFormatterWrote) {
  for (const sim::BoardRunStateKeyword& row : sim::kBoardRunStateKeywords) {
    for (const std::string sentence :
         {"GDB halted the board", "", "quarvel-board: lockup at 1 s in f (0x08000018): x.",
          "a ] bracket and [board-state running] inside", "  indented, trailing space "}) {
      SCOPED_TRACE(std::string(row.keyword) + ": '" + sentence + "'");
      const std::string line = board_state_line(row.state, sentence);
      EXPECT_TRUE(line.starts_with("[board-state " + std::string(row.keyword) + "] ")) << line;
      const auto read = sim::read_board_state_line(line);
      ASSERT_TRUE(read.has_value()) << line;
      EXPECT_EQ(read->state, row.state);
      EXPECT_EQ(read->sentence, sentence);
    }
  }
}

TEST(BoardState, EachStateLineOfTheBoardGivesItsState) {
  for (const auto& to : kPageNames) {
    for (const auto& from : kPageNames) {
      SCOPED_TRACE(std::string(from.name) + " to " + to.name);
      // The sentence is the board's business: the keyword alone decides.
      EXPECT_EQ(state_after({board_state_line(from.state, "before"),
                             board_state_line(to.state, "any sentence at all")}),
                to.name);
    }
  }
}

TEST(BoardState, ASessionMovesItsStateLineByLine) {
  const std::string waits = board_state_line(
      BoardRunState::Halted,
      "quarvel-board: GDB server on 127.0.0.1:3333; the board waits at reset for GDB to connect");
  const std::string connected =
      board_state_line(BoardRunState::GdbAttached, "GDB connected from 127.0.0.1:40000");
  const std::string resumed = board_state_line(BoardRunState::GdbAttached, "GDB resumed the board");
  const std::string halted = board_state_line(BoardRunState::Halted, "GDB halted the board");
  const std::string lockup = board_state_line(
      BoardRunState::LockedUp,
      "quarvel-board: lockup at 0.001790 s in HardFault_Handler (0x08000fa8): the core spins");
  const struct {
    const char* name;
    std::vector<std::string> lines;
    const char* state;
  } cases[] = {
      {"nothing yet", {}, "running"},
      {"waiting at reset for GDB", {waits}, "halted"},
      {"GDB connected", {waits, connected}, "GDB attached"},
      {"GDB halted it at a breakpoint", {waits, connected, resumed, halted}, "halted"},
      {"GDB resumed it", {connected, halted, resumed}, "GDB attached"},
      {"GDB detached",
       {connected, board_state_line(BoardRunState::Running, "GDB detached")},
       "running"},
      {"a lockup, then its exit status", {lockup, "exit status: 3"}, "locked up"},
      {"the time limit", {"exit status: 0"}, "ended"},
      {"a bad option",
       {"quarvel-board: --speed: give realtime, N or max", "exit status: 2"},
       "failed"},
      {"an exit status after GDB halted it", {halted, "exit status: 0"}, "ended"},
      {"nothing after the exit status counts", {"exit status: 0", halted}, "ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(state_after(c.lines), c.state);
  }
}

// A line that only looks like a state line, or says in words what a state line would, leaves
// the state where it was, whichever state that is.
TEST(BoardState, LinesThatAreNoStateLinesAreNotMisread) {
  for (const std::string line : {
           "GDB halted the board",
           "GDB connected from 127.0.0.1:40000",
           "GDB detached",
           "quarvel-board: GDB server on 127.0.0.1:3333; the board waits at reset for GDB",
           "quarvel-board: lockup at 0.001790 s in HardFault_Handler (0x08000fa8): the core spins",
           "[board-state paused] GDB paused the board",
           "[board-state halted-by-gdb] GDB halted the board",
           "[board-state halt] GDB halted the board",
           "[board-state ] GDB halted the board",
           "[board-state halted]GDB halted the board",
           "[board-state halted]",
           "[board-state halted GDB halted the board",
           "[board-state  halted] GDB halted the board",
           "[Board-State halted] GDB halted the board",
           "[board-state HALTED] GDB halted the board",
           " [board-state halted] GDB halted the board",
           "[board-statehalted] GDB halted the board",
           "GDB says [board-state halted] in the middle",
       }) {
    for (const auto& from : kPageNames) {
      SCOPED_TRACE(std::string(from.name) + ", then '" + line + "'");
      EXPECT_EQ(state_after({board_state_line(from.state, "before"), line}), from.name);
    }
  }
}

TEST(BoardState, TheBannerKeepsTheBoardsOwnMessagesWithAFaultReportsLines) {
  BoardState state;
  for (const std::string& line :
       {std::string("[quarvel-board 0.1 s virtual, 0.0 s wall, ratio 5.0]"),
        std::string("quarvel-board: fault: HardFault from 0x08000010 (reset)"),
        std::string("  stacked frame at 0x20017FE0"),
        board_state_line(BoardRunState::GdbAttached, "GDB resumed the board"),
        board_state_line(BoardRunState::LockedUp,
                         "quarvel-board: lockup at 0.001790 s in fault (0x08000018): spins"),
        std::string("exit status: 3")}) {
    state.read_line(line);
  }
  const std::string json = state.json();
  EXPECT_NE(json.find("\"abnormal\":true"), std::string::npos) << json;
  EXPECT_NE(json.find("quarvel-board: fault: HardFault"), std::string::npos) << json;
  EXPECT_NE(json.find("  stacked frame at 0x20017FE0"), std::string::npos) << json;
  // A state line of the board's own is kept as its sentence, without the tag.
  EXPECT_NE(json.find("\"quarvel-board: lockup at 0.001790 s in fault"), std::string::npos) << json;
  EXPECT_EQ(json.find("[board-state"), std::string::npos) << json;
  EXPECT_EQ(json.find("ratio 5.0"), std::string::npos) << json;
  EXPECT_EQ(json.find("GDB resumed"), std::string::npos) << json;
}

TEST(BoardState, AFaultReportAloneMarksTheRunAbnormal) {
  for (const auto& [line, abnormal] : std::vector<std::pair<std::string, bool>>{
           {"quarvel-board: fault: HardFault from 0x08000010 (reset)", true},
           {"quarvel-board: firmware error at 12 us: a write to a reserved address", false},
       }) {
    SCOPED_TRACE(line);
    BoardState state;
    state.read_line(line);
    EXPECT_EQ(state.json().find("\"abnormal\":true") != std::string::npos, abnormal)
        << state.json();
  }
}

}  // namespace
}  // namespace quarvel::view

namespace quarvel::view {
namespace {

// Event lines as the board's formatter writes them read back to their event and virtual time;
// a state line or a message is no event line.
TEST(BoardEventLine, ReadsBackEachEventAndItsTimeItsFormatterWrote) {
  const struct {
    std::uint64_t picoseconds;
    const char* seconds;
  } times[] = {{0, "0.000000"}, {2'500'000'000'000, "2.500000"}, {7'000'001'999'999, "7.000001"}};
  for (const sim::BoardEventKeyword& row : sim::kBoardEventKeywords) {
    for (const auto& time : times) {
      SCOPED_TRACE(std::string(row.keyword) + " at " + time.seconds);
      const std::string line = sim::board_event_line(row.event, time.picoseconds, "sensor-absent");
      EXPECT_TRUE(line.starts_with("[board-event " + std::string(row.keyword) + " " + time.seconds +
                                   "] sensor-absent "))
          << line;
      const auto read = sim::read_board_event_line(line);
      ASSERT_TRUE(read.has_value()) << line;
      EXPECT_EQ(read->event, row.event);
      EXPECT_EQ(read->seconds, time.seconds);
      EXPECT_TRUE(read->sentence.ends_with(std::string(" at ") + time.seconds + " s"));
    }
  }
  for (const std::string& line :
       {sim::board_state_line(sim::BoardRunState::Halted, "GDB halted the board"),
        std::string("quarvel-board: fault: HardFault"), std::string("[board-event]"),
        std::string("[board-event unknown 1.0] x")}) {
    EXPECT_FALSE(sim::read_board_event_line(line).has_value()) << line;
  }
}

TEST(BoardState, KeepsTheBoardsEventsWithTheirTimesAndStaysRunning) {
  BoardState state;
  state.read_line(
      sim::board_event_line(sim::BoardEvent::FaultStart, 5'000'000'000'000, "bus-busy"));
  state.read_line(sim::board_event_line(sim::BoardEvent::ButtonPress, 6'250'000'000'000, "B1"));
  const auto json = nlohmann::json::parse(state.json());
  EXPECT_EQ(json["state"], "running");
  EXPECT_EQ(json["abnormal"], false);
  EXPECT_TRUE(json["messages"].empty());
  ASSERT_EQ(json["events"].size(), 2U);
  EXPECT_EQ(json["events"][0]["kind"], "fault-start");
  EXPECT_EQ(json["events"][0]["at"], 5.0);
  EXPECT_EQ(json["events"][0]["text"], "bus-busy starts at 5.000000 s");
  EXPECT_EQ(json["events"][1]["kind"], "button-press");
  EXPECT_EQ(json["events"][1]["at"], 6.25);
}

}  // namespace
}  // namespace quarvel::view
