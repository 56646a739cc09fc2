// A debugger that goes away (detaches, kills its session, drops the connection) takes its
// breakpoints and watchpoints with it: the board then runs on as a run without a debugger does.
#include <gtest/gtest.h>

#include "board_run.h"
#include "debug/board_debug_target.h"

namespace quarvel::test {
namespace {

TEST(DebuggerLeaves, ItsStopsGoWithIt) {
  RunPlan plan{.max_time = 300 * kMs};
  const BoardRun plain = run_image({}, plan);
  plan.drive = [](sim::Board& board, Picoseconds until) {
    {
      sim::BoardDebugTarget target(board, until);
      const std::uint32_t sample = image_symbol("monitor_acc") & ~1U;
      EXPECT_TRUE(target.insert_stop_point(sim::StopPointKind::SoftwareBreakpoint, sample, 2));
      EXPECT_TRUE(
          target.insert_stop_point(sim::StopPointKind::WriteWatchpoint, image_symbol("acc_z"), 4));
      const sim::StopEvent::Kind stop =
          target.resume(sim::ResumeAction::Continue, [] { return false; }).kind;
      EXPECT_TRUE(stop == sim::StopEvent::Kind::Breakpoint ||
                  stop == sim::StopEvent::Kind::Watchpoint);
    }  // the session ends here
    return board.run_until(until);
  };
  const BoardRun left = run_image({}, plan);
  EXPECT_EQ(left.result.reason, sim::StopReason::TimeLimit) << left.result.detail;
  EXPECT_EQ(left.uart, plain.uart);
  EXPECT_EQ(left.uart_times, plain.uart_times);
  EXPECT_EQ(left.stats.instructions, plain.stats.instructions);
}

}  // namespace
}  // namespace quarvel::test
