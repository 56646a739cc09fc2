// Start-up leaves the sensor configured: its configuration register, 0 at power-on, holds 0x50
// once the firmware has written it, before the first sample is read.
#include <gtest/gtest.h>

#include "board/board.h"
#include "board_run.h"

namespace quarvel::e2e {
namespace {

TEST(SensorConfiguration, HoldsTheValueWrittenAtStartUp) {
  sim::BoardOptions options;
  options.firmware = firmware_image();
  sim::Board board(std::move(options));
  std::size_t transactions = 0;
  board.add_i2c_listener([&](const sim::I2c::Transaction&) { ++transactions; });
  EXPECT_EQ(board.sensor_configuration(), 0x00);
  // The identity read and the configuration write, then the first sample's reads.
  board.run_until(300 * kMs, [&] { return transactions < 3; });
  ASSERT_GE(transactions, 3U);
  EXPECT_EQ(board.sensor_configuration(), 0x50);
}

}  // namespace
}  // namespace quarvel::e2e
