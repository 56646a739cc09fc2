// Faults of the sensor as the bus sees them, switched on while the firmware runs.
#include <gmock/gmock.h>

#include "benches/i2c_bus_fixture.h"

namespace quarvel::sim::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using SensorFaults = SensorBusTest;

TEST_F(SensorFaults, SilentFromASampleCountOn) {
  // As the board does it: the fault starts when the sensor has delivered its second sample.
  accelerometer.add_sample_listener([this](std::uint64_t count) {
    if (count == 2)
      sensor.set_silent(true);
  });
  std::uint8_t byte = 0;
  for (std::uint8_t reg = 0x28; reg <= 0x2D; ++reg) {
    ASSERT_EQ(read_register(reg, byte), Outcome::Done);
  }
  for (std::uint8_t reg = 0x28; reg <= 0x2D; ++reg) {
    ASSERT_EQ(read_register(reg, byte), Outcome::Done);
  }
  EXPECT_EQ(byte, 0x80);  // the second sample's Z high byte (-32768)
  byte = 0x5A;
  EXPECT_EQ(read_register(0x28, byte), Outcome::NotAcknowledged);
  EXPECT_EQ(write_register(0x10, 0x50), Outcome::NotAcknowledged);
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(accelerometer.samples_read(), 2U);
  sensor.set_silent(false);
  EXPECT_EQ(read_register(0x0F, byte), Outcome::Done);
  settle();
  ASSERT_EQ(transactions.size(), 15U);
  EXPECT_EQ(transactions[11].notation, "S D4 A 2D A Sr D5 A 80 NA P");
  EXPECT_EQ(transactions[12].notation, "S D4 NA P");
  EXPECT_EQ(transactions[13].notation, "S D4 NA P");
  EXPECT_EQ(transactions[14].notation, "S D4 A 0F A Sr D5 A 22 NA P");
  EXPECT_THAT(errors(), IsEmpty());
}

TEST(FaultyDevice, PassesEverythingOnWithoutFaults) {
  Timeline timeline;
  Accelerometer inner{timeline, recording("1,2,3"), {Accelerometer::UpdateMode::Kind::OnRead, 0}};
  FaultyDevice device{inner};
  EXPECT_EQ(device.address(), 0x6A);
  device.start();
  EXPECT_TRUE(device.select(false));
  EXPECT_TRUE(device.write(0x10));
  EXPECT_TRUE(device.write(0x50));
  device.stop();
  EXPECT_EQ(inner.configuration(), 0x50);
  EXPECT_FALSE(device.stretching_clock());
}

TEST(FaultyDevice, NackFaultsKeepTheByteFromTheDevice) {
  Timeline timeline;
  Accelerometer inner{timeline, recording("1,2,3"), {Accelerometer::UpdateMode::Kind::OnRead, 0}};
  FaultyDevice device{inner};
  device.set_value_nack(true);
  device.start();
  ASSERT_TRUE(device.select(false));
  EXPECT_TRUE(device.write(0x10));   // the register byte is still acknowledged
  EXPECT_FALSE(device.write(0x50));  // the value is not, and does not arrive
  device.stop();
  EXPECT_EQ(inner.configuration(), 0x00);
  device.set_value_nack(false);
  device.set_register_nack(true);
  device.start();
  ASSERT_TRUE(device.select(false));
  EXPECT_FALSE(device.write(0x10));
  device.stop();
  device.set_register_nack(false);
  device.set_absent(true);
  device.start();
  EXPECT_FALSE(device.select(true));
  device.stop();
}

TEST(FaultyDevice, ClockStretchHoldsFromTheNextAddressUntilSwitchedOff) {
  Timeline timeline;
  Accelerometer inner{timeline, recording("1,2,3"), {Accelerometer::UpdateMode::Kind::OnRead, 0}};
  FaultyDevice device{inner};
  device.set_clock_stretch(true);
  EXPECT_FALSE(device.stretching_clock());  // not yet addressed
  device.start();
  ASSERT_TRUE(device.select(false));
  EXPECT_TRUE(device.stretching_clock());
  device.stop();
  EXPECT_TRUE(device.stretching_clock());  // holds SCL across the stop
  device.set_clock_stretch(false);
  EXPECT_FALSE(device.stretching_clock());
}

}  // namespace
}  // namespace quarvel::sim::test
