// Presses of the user button, before and during bring-up, in the start-up pause, during a
// capture and while a record is sent: the firmware sends exactly what it sends without them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "bus_samples.h"
#include "replay_run.h"
#include "tones_recording.h"

namespace quarvel::test::e2e {
namespace {

using ::testing::Each;
using ::testing::Eq;

TEST(ButtonPresses, ChangeNothingTheFirmwareSends) {
  sim::BoardOptions options;
  options.button_presses = {0, 1 * kMs, 100 * kMs, 500 * kMs, 1200 * kMs};
  const Replay replay = replay_recording("button", tones_samples(), 1, options, 3 * kSecond);
  const BoardRun& run = replay.run;
  EXPECT_TRUE(run.errors.empty()) << run.error_text();
  ASSERT_GE(run.uart.size(), replay.complete_bytes);
  EXPECT_LT(options.button_presses.back(), run.result.at);
  EXPECT_TRUE(is_prefix_of(run.uart, replay.host_stream));
  EXPECT_EQ(sample_deviation(samples_from_bus(run), replay.samples), "");
  // The presses reached the external-interrupt line, which nothing services.
  EXPECT_TRUE(run.button_line_pending);
  EXPECT_THAT(run.exceptions, Each(Eq(sim::kExceptionSysTick)));
}

}  // namespace
}  // namespace quarvel::test::e2e
