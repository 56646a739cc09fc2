// Going back on the real image lands where the run forward was: a reverse continue on the last
// place a breakpoint (inside a block, where the engine steps up to it) or a watchpoint stopped
// the forward run, with the same instruction count, time and registers; before the first stop
// it lands at reset, at the end of the history. A step back lands on the instruction before.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board_run.h"
#include "debug/board_debug_target.h"
#include "debug/inspection.h"

namespace quarvel::test {
namespace {

using sim::DebugRegister;
using sim::ResumeAction;
using sim::StopEvent;

// What the debugger sees where the board stands.
struct Position {
  std::uint64_t instructions;
  Picoseconds at;
  std::vector<std::uint32_t> registers;
  bool operator==(const Position&) const = default;
};

Position position(sim::Board& board, sim::BoardDebugTarget& target) {
  Position p{sim::Inspection(board).instructions_retired(), board.now(), {}};
  for (int r = 0; r <= static_cast<int>(DebugRegister::Control); ++r) {
    p.registers.push_back(target.read_register(static_cast<DebugRegister>(r)));
  }
  return p;
}

struct StopPoint {
  const char* name;
  sim::StopPointKind kind;
  std::uint32_t address;
  std::uint32_t length;
  StopEvent::Kind event;
};

TEST(ReverseDebugging, ReverseContinueLandsOnEachStopTheRunForwardMade) {
  const std::uint32_t sample = image_symbol("monitor_acc") & ~1U;
  const StopPoint points[] = {
      // monitor_acc's second instruction, inside the block that starts at its first.
      {"breakpoint inside a block", sim::StopPointKind::SoftwareBreakpoint, sample + 2, 2,
       StopEvent::Kind::Breakpoint},
      {"write watchpoint on acc_z", sim::StopPointKind::WriteWatchpoint, image_symbol("acc_z"), 4,
       StopEvent::Kind::Watchpoint},
  };
  for (const StopPoint& point : points) {
    SCOPED_TRACE(point.name);
    RunPlan plan{.max_time = 400 * kMs};
    plan.drive = [&point](sim::Board& board, Picoseconds until) {
      sim::BoardDebugTarget target(board, until);
      const auto never = [] { return false; };
      EXPECT_TRUE(target.insert_stop_point(point.kind, point.address, point.length));
      std::vector<Position> stops;
      const bool breakpoint = point.event == StopEvent::Kind::Breakpoint;
      for (int i = 0; i < 3; ++i) {
        if (breakpoint && i > 0) {  // off the breakpoint first, as GDB steps off one
          target.remove_stop_point(point.kind, point.address, point.length);
          target.resume(ResumeAction::Step, never);
          target.insert_stop_point(point.kind, point.address, point.length);
        }
        EXPECT_EQ(target.resume(ResumeAction::Continue, never).kind, point.event);
        stops.push_back(position(board, target));
      }
      target.resume(ResumeAction::Step, never);
      const Position after_one_step = position(board, target);
      target.resume(ResumeAction::Step, never);
      target.resume(ResumeAction::ReverseStep, never);
      EXPECT_EQ(position(board, target), after_one_step) << "a step back";
      for (int i = 2; i >= 0; --i) {
        const StopEvent event = target.resume(ResumeAction::ReverseContinue, never);
        EXPECT_EQ(event.kind, point.event) << "back to stop " << i;
        EXPECT_EQ(position(board, target), stops[static_cast<std::size_t>(i)]) << "stop " << i;
      }
      EXPECT_EQ(target.resume(ResumeAction::ReverseContinue, never).kind,
                StopEvent::Kind::HistoryEnd);
      EXPECT_EQ(sim::Inspection(board).instructions_retired(), 0U);
      target.remove_stop_point(point.kind, point.address, point.length);
      target.resume(ResumeAction::Continue, never);
      return *target.last_result();
    };
    const BoardRun run = run_image({}, plan);
    EXPECT_EQ(run.result.reason, sim::StopReason::TimeLimit) << run.result.detail;
  }
}

}  // namespace
}  // namespace quarvel::test
