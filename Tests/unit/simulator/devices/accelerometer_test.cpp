// The accelerometer as the firmware meets it on the bus, and its two update modes.
#include <gmock/gmock.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "benches/i2c_bus_fixture.h"

namespace quarvel::sim::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Kind = Accelerometer::UpdateMode::Kind;

// One sample as the firmware reads it: six one-byte reads, 0x28 to 0x2D, low byte first.
Sample read_sample(I2cBusTest& bus) {
  std::uint8_t bytes[6] = {};
  for (std::uint8_t i = 0; i < 6; ++i) {
    EXPECT_EQ(bus.read_register(static_cast<std::uint8_t>(0x28 + i), bytes[i]), Outcome::Done);
  }
  const auto axis = [&bytes](int n) {
    return static_cast<std::int16_t>(bytes[2 * n] | (bytes[2 * n + 1] << 8));
  };
  return Sample{axis(0), axis(1), axis(2)};
}

using SensorOnBus = SensorBusTest;

TEST_F(SensorOnBus, OnReadModeGivesOneRecordingLinePerSampleAndLoops) {
  std::vector<std::uint64_t> counts;
  accelerometer.add_sample_listener([&counts](std::uint64_t count) { counts.push_back(count); });
  const Sample first{100, -2, 16384};
  const Sample second{-1, 32767, -32768};
  EXPECT_EQ(read_sample(*this), first);
  EXPECT_EQ(read_sample(*this), second);
  EXPECT_EQ(read_sample(*this), first);
  EXPECT_EQ(accelerometer.samples_read(), 3U);
  EXPECT_THAT(counts, ElementsAre(1U, 2U, 3U));
  settle();
  ASSERT_EQ(transactions.size(), 18U);
  EXPECT_EQ(transactions[0].notation, "S D4 A 28 A Sr D5 A 64 NA P");
  EXPECT_EQ(transactions[5].notation, "S D4 A 2D A Sr D5 A 40 NA P");
  EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(SensorOnBus, IdentityAndConfigurationRegisters) {
  std::uint8_t value = 0;
  ASSERT_EQ(read_register(0x0F, value), Outcome::Done);
  EXPECT_EQ(value, 0x22);
  accelerometer.set_identity(0x0A);
  ASSERT_EQ(read_register(0x0F, value), Outcome::Done);
  EXPECT_EQ(value, 0x0A);
  ASSERT_EQ(write_register(0x0F, 0x33), Outcome::Done);  // read-only: ignored
  ASSERT_EQ(read_register(0x0F, value), Outcome::Done);
  EXPECT_EQ(value, 0x0A);
  ASSERT_EQ(write_register(0x10, 0x50), Outcome::Done);
  ASSERT_EQ(read_register(0x10, value), Outcome::Done);
  EXPECT_EQ(value, 0x50);
  for (const std::uint8_t other : {0x00, 0x20, 0x27, 0x2E, 0xFF}) {
    value = 0x5A;
    ASSERT_EQ(read_register(other, value), Outcome::Done);
    EXPECT_EQ(value, 0) << "register " << int{other};
  }
  EXPECT_THAT(errors(), IsEmpty());
}

// The device on its own: a register pointer that moves on with every data byte.
class Device : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> read_from(std::uint8_t reg, int count) {
    sensor.start();
    EXPECT_TRUE(sensor.select(false));
    EXPECT_TRUE(sensor.write(reg));
    sensor.start();  // repeated start: the pointer stays
    EXPECT_TRUE(sensor.select(true));
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < count; ++i)
      bytes.push_back(sensor.read());
    sensor.master_acknowledged(false);
    sensor.stop();
    return bytes;
  }

  Timeline timeline{84'000'000};
  Accelerometer sensor{timeline, recording("100,-2,16384\n7,8,9\n"), {Kind::OnRead, 0.0}};
};

TEST_F(Device, MultiByteAccessAutoIncrements) {
  EXPECT_THAT(read_from(0x28, 6), ElementsAre(0x64, 0x00, 0xFE, 0xFF, 0x00, 0x40));
  EXPECT_EQ(sensor.samples_read(), 1U);  // 0x2D was read: the next sample is loaded
  EXPECT_THAT(read_from(0x2C, 2), ElementsAre(0x09, 0x00));
  EXPECT_THAT(read_from(0xFF, 2), ElementsAre(0x00, 0x00));  // wraps to 0x00
  sensor.start();
  sensor.select(false);
  sensor.write(0x0F);
  sensor.write(0x11);  // identity: ignored
  sensor.write(0x50);  // moves on to 0x10: configuration
  sensor.stop();
  EXPECT_EQ(sensor.configuration(), 0x50);
  EXPECT_THAT(read_from(0x0F, 2), ElementsAre(0x22, 0x50));
}

TEST(AccelerometerOdr, OutputsFollowTheDataRateInVirtualTime) {
  std::string csv;
  for (int i = 0; i < 10; ++i)
    csv += "0,0," + std::to_string(i) + "\n";
  Timeline timeline{84'000'000};
  Accelerometer sensor{timeline, recording(csv), {Kind::Odr, 1000.0}};
  const auto z_low_at = [&](double ms) {
    timeline.advance_to(timeline.cycle_at_ps(static_cast<Picoseconds>(ms * 1e9)));
    sensor.start();
    sensor.select(false);
    sensor.write(0x2C);
    sensor.start();
    sensor.select(true);
    const std::uint8_t z = sensor.read();
    sensor.stop();
    return int{z};
  };
  EXPECT_EQ(z_low_at(0.0), 0);
  EXPECT_EQ(z_low_at(0.999), 0);
  EXPECT_EQ(z_low_at(1.0), 1);
  EXPECT_EQ(z_low_at(7.5), 7);
  EXPECT_EQ(z_low_at(10.2), 0);  // sample 10 is line 10 of a 10-line loop
  EXPECT_EQ(sensor.samples_read(), 0U);
}

TEST(AccelerometerOdr, RejectsARateThatIsNotPositive) {
  Timeline timeline;
  EXPECT_THROW(Accelerometer(timeline, recording("1,2,3"), {Kind::Odr, 0.0}),
               std::invalid_argument);
}

TEST(AccelerometerOdr, RejectsARateOutsideItsRange) {
  Timeline timeline;
  for (const double hz : {0.0009, 1000001.0, 1e300}) {
    SCOPED_TRACE(hz);
    EXPECT_THROW(Accelerometer(timeline, recording("1,2,3"), {Kind::Odr, hz}),
                 std::invalid_argument);
  }
}

struct ModeCase {
  std::string text;
  bool ok;
  Kind kind;
  double hz;
};

TEST(UpdateModeOption, ParsesTheTwoFormsAndRejectsTheRest) {
  const ModeCase cases[] = {
      {"on-read", true, Kind::OnRead, 0.0},  {"odr:1000", true, Kind::Odr, 1000.0},
      {"odr:12.5", true, Kind::Odr, 12.5},   {"odr:", false, Kind::Odr, 0},
      {"odr:0", false, Kind::Odr, 0},        {"odr:-5", false, Kind::Odr, 0},
      {"odr:inf", false, Kind::Odr, 0},      {"odr:10Hz", false, Kind::Odr, 0},
      {"on_read", false, Kind::Odr, 0},      {"", false, Kind::Odr, 0},
      {"odr:0.001", true, Kind::Odr, 0.001}, {"odr:1000000", true, Kind::Odr, 1e6},
      {"odr:0.0009", false, Kind::Odr, 0},   {"odr:1000001", false, Kind::Odr, 0},
      {"odr:1e20", false, Kind::Odr, 0},     {"odr:1e300", false, Kind::Odr, 0},
      {"odr:1e999", false, Kind::Odr, 0},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto mode = parse_update_mode(c.text, error);
    ASSERT_EQ(mode.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(mode->kind, c.kind);
      EXPECT_EQ(mode->odr_hz, c.hz);
    } else {
      EXPECT_THAT(error, HasSubstr("'" + c.text +
                                   "'; use odr:HZ with a rate from 0.001 to "
                                   "1000000 Hz"));
    }
  }
}

}  // namespace
}  // namespace quarvel::sim::test
