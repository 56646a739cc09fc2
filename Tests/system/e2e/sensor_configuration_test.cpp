// Start-up leaves the sensor configured: its configuration register, 0 at power-on, holds 0x50
// once the firmware has written it, before the first sample is read.
#include <gtest/gtest.h>

#include "board_run.h"

namespace quarvel::test::e2e {
namespace {

TEST(SensorConfiguration, HoldsTheValueWrittenAtStartUp) {
  EXPECT_EQ(run_image({}, {0}).sensor_configuration, 0x00);
  // The identity read and the configuration write, then the first sample's reads.
  const BoardRun run = run_image({}, {.max_time = 300 * kMs, .i2c_transactions = 3});
  ASSERT_GE(run.i2c.size(), 3U);
  EXPECT_EQ(run.sensor_configuration, 0x50);
}

}  // namespace
}  // namespace quarvel::test::e2e
