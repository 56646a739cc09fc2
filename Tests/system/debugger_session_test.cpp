// A debugger's session on the board: one that goes away (detaches, kills its session, drops the
// connection) takes its breakpoints and watchpoints with it, so that the board runs on as a run
// without a debugger does; `monitor time` counts from power-on and from the last reset.
#include <gtest/gtest.h>

#include <string>

#include "board_run.h"
#include "debug/board_debug_target.h"

namespace quarvel::test {
namespace {

TEST(DebuggerSession, ALeavingDebuggerTakesItsStops) {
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

TEST(DebuggerSession, MonitorTimeCountsFromTheLastResetToo) {
  RunPlan plan{.max_time = 100 * kMs};
  plan.drive = [](sim::Board& board, Picoseconds until) {
    sim::BoardDebugTarget target(board, until);
    board.run_until(20 * kMs);
    EXPECT_EQ(target.monitor("time")->find("since the last reset"), std::string::npos);
    target.reset_halt();
    board.run_until(30 * kMs);
    const std::string time = *target.monitor("time");
    EXPECT_NE(time.find("virtual time 0.030000"), std::string::npos) << time;
    EXPECT_NE(time.find("since the last reset (at 0.020"), std::string::npos) << time;
    EXPECT_NE(time.find("): 0.0100"), std::string::npos) << time;
    target.resume(sim::ResumeAction::ReverseStep, [] { return false; });
    EXPECT_NE(target.monitor("time")->find("since the last reset"), std::string::npos)
        << "the reset is made again on the way back";
    return board.run_until(until);
  };
  EXPECT_EQ(run_image({}, plan).result.reason, sim::StopReason::TimeLimit);
}

}  // namespace
}  // namespace quarvel::test
