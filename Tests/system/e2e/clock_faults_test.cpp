// An oscillator or PLL that never reports ready: the board stops in the error handler during
// clock set-up, before any text, bus traffic or LED change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "board_run.h"

namespace quarvel::test::e2e {
namespace {

using ::testing::AnyOf;
using ::testing::StartsWith;

class ClockNeverReady : public ::testing::TestWithParam<const char*> {};

TEST_P(ClockNeverReady, StopsSilentlyInTheErrorHandler) {
  sim::BoardOptions options;
  options.faults.push_back(fault(GetParam()));
  const BoardRun run = run_image(options, {500 * kMs});
  EXPECT_TRUE(run.errors.empty()) << run.error_text();
  EXPECT_EQ(run.result.reason, sim::StopReason::Lockup) << run.result.where;
  // Error_Handler, or SystemClock_Config where it is inlined; the set-up gives up after the
  // platform's 2 ms oscillator limit.
  EXPECT_THAT(run.result.where,
              AnyOf(StartsWith("Error_Handler"), StartsWith("SystemClock_Config")));
  EXPECT_LT(run.result.at, 10 * kMs);
  EXPECT_TRUE(run.uart.empty());
  EXPECT_TRUE(run.i2c.empty());
  EXPECT_TRUE(run.led.empty());
}

INSTANTIATE_TEST_SUITE_P(OscillatorOrPll, ClockNeverReady,
                         ::testing::Values("hsi-never-ready", "pll-never-ready"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           std::string name = param.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace quarvel::test::e2e
