// Frame capture against the fake platform: register order, byte assembly, both buffers, LED
// toggles and what failed reads leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "app.h"
#include "fake_platform.h"
#include "main.h"

namespace {

using fake::FakePlatform;
using fake::I2cOutcome;
using fake::I2cTransfer;

constexpr int reads_per_sample = 6;
constexpr std::size_t frame_values = std::size_t{DATA_INPUT_USER} * AXIS_NUMBER;
constexpr I2cOutcome success{HAL_OK, HAL_I2C_ERROR_NONE};
constexpr I2cOutcome no_acknowledge{HAL_ERROR, HAL_I2C_ERROR_AF};

struct Sample {
  std::int16_t x;
  std::int16_t y;
  std::int16_t z;
};

// Puts a reading into the six output registers, low byte at the even address.
void load_registers(FakePlatform& platform, const Sample& s) {
  int reg = OUTX_BASE;
  for (const std::int16_t value : {s.x, s.y, s.z}) {
    const auto raw = static_cast<std::uint16_t>(value);
    platform.registers()[reg++] = static_cast<std::uint8_t>(raw & 0xFFU);
    platform.registers()[reg++] = static_cast<std::uint8_t>(raw >> 8);
  }
}

// A different reading for every sample, covering both signs and the extremes of the range.
Sample sample_value(int i) {
  return {static_cast<std::int16_t>(i * 255 - 32768), static_cast<std::int16_t>(32767 - i * 131),
          static_cast<std::int16_t>((i % 2 == 0 ? 1 : -1) * i * 7)};
}

// The sensor presents sample i's reading when the first register of sample i is read.
void present_a_new_reading_per_sample(FakePlatform& platform, int& reads) {
  platform.set_i2c_outcome([&platform, &reads](const I2cTransfer& t) {
    if (t.register_address == OUTX_BASE) {
      load_registers(platform, sample_value(reads / reads_per_sample));
    }
    reads++;
    return success;
  });
}

// Index of one axis of sample i in the interleaved frame.
std::size_t interleaved(int i, int axis) {
  return static_cast<std::size_t>(i) * AXIS_NUMBER + static_cast<std::size_t>(axis);
}

class CaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    for (std::uint8_t* byte : {&s00, &s01, &s10, &s11, &s20, &s21}) {
      *byte = 0;
    }
    acc_x = 0;
    acc_y = 0;
    acc_z = 0;
  }
  FakePlatform platform_;
  std::vector<float> frame_ = std::vector<float>(frame_values, -1.0f);
};

TEST_F(CaptureTest, OneSampleIsSixOneByteReadsInRegisterOrderAndOneToggle) {
  monitor_acc();
  const std::array<std::uint8_t*, reads_per_sample> destinations = {&s00, &s01, &s10,
                                                                    &s11, &s20, &s21};
  ASSERT_EQ(6U, platform_.transfers().size());
  for (int k = 0; k < reads_per_sample; k++) {
    SCOPED_TRACE(testing::Message() << "read " << k);
    const I2cTransfer& t = platform_.transfers()[k];
    EXPECT_EQ(fake::Direction::read, t.direction);
    EXPECT_EQ(0xD5, t.device_address);
    EXPECT_EQ(OUTX_BASE + k, t.register_address);
    EXPECT_EQ(destinations[k], t.data);
    EXPECT_EQ(1, t.length);
  }
  ASSERT_EQ(1U, platform_.toggles().size());
  EXPECT_EQ(LD2_GPIO_Port, platform_.toggles()[0].port);
  EXPECT_EQ(LD2_Pin, platform_.toggles()[0].pin);
}

struct AssemblyCase {
  std::uint8_t high;
  std::uint8_t low;
  std::int16_t expected;
};

TEST_F(CaptureTest, AxisIsTwosComplementHighByteFirstOfTheOddRegister) {
  for (const AssemblyCase& c : {AssemblyCase{0xFF, 0xFE, -2}, AssemblyCase{0x80, 0x00, -32768},
                                AssemblyCase{0x7F, 0xFF, 32767}, AssemblyCase{0x00, 0x01, 1},
                                AssemblyCase{0x12, 0x34, 0x1234}, AssemblyCase{0xFF, 0xFF, -1}}) {
    SCOPED_TRACE(testing::Message() << std::hex << "high 0x" << +c.high << ", low 0x" << +c.low);
    // The same bytes on every axis; AxesComeFromTheirOwnRegisters keeps them apart.
    platform_.registers()[0x28] = c.low;
    platform_.registers()[0x29] = c.high;
    platform_.registers()[0x2A] = c.low;
    platform_.registers()[0x2B] = c.high;
    platform_.registers()[0x2C] = c.low;
    platform_.registers()[0x2D] = c.high;
    monitor_acc();
    EXPECT_EQ(c.expected, acc_x);
    EXPECT_EQ(c.expected, acc_y);
    EXPECT_EQ(c.expected, acc_z);
  }
}

TEST_F(CaptureTest, AxesComeFromTheirOwnRegisters) {
  load_registers(platform_, {0x1234, -300, 7});
  monitor_acc();
  EXPECT_EQ(0x34, s00);
  EXPECT_EQ(0x12, s01);
  EXPECT_EQ(0x1234, acc_x);
  EXPECT_EQ(-300, acc_y);
  EXPECT_EQ(7, acc_z);
}

TEST_F(CaptureTest, FrameLandsInBothBuffersSampleBySample) {
  int reads = 0;
  present_a_new_reading_per_sample(platform_, reads);
  fill_buffer(frame_.data());
  for (int i = 0; i < DATA_INPUT_USER; i++) {
    SCOPED_TRACE(testing::Message() << "sample " << i);
    const Sample s = sample_value(i);
    ASSERT_EQ(static_cast<float>(s.x), x_buffer[i]);
    ASSERT_EQ(static_cast<float>(s.y), y_buffer[i]);
    ASSERT_EQ(static_cast<float>(s.z), z_buffer[i]);
    ASSERT_EQ(x_buffer[i], frame_[interleaved(i, 0)]);
    ASSERT_EQ(y_buffer[i], frame_[interleaved(i, 1)]);
    ASSERT_EQ(z_buffer[i], frame_[interleaved(i, 2)]);
  }
}

TEST_F(CaptureTest, FrameIs1536ReadsInRegisterOrderAnd256Toggles) {
  fill_buffer(frame_.data());
  ASSERT_EQ(1536U, platform_.transfers().size());
  for (std::size_t k = 0; k < platform_.transfers().size(); k++) {
    ASSERT_EQ(OUTX_BASE + k % reads_per_sample, platform_.transfers()[k].register_address)
        << "read " << k;
    ASSERT_EQ(1, platform_.transfers()[k].length) << "read " << k;
  }
  EXPECT_EQ(256U, platform_.toggles().size());
  EXPECT_TRUE(std::all_of(
      platform_.toggles().begin(), platform_.toggles().end(),
      [](const fake::GpioToggle& t) { return t.port == LD2_GPIO_Port && t.pin == LD2_Pin; }));
}

// With no successful read since reset every sample is 0 on every axis.
TEST_F(CaptureTest, NoSuccessfulReadGivesAZeroFrame) {
  load_registers(platform_, {100, 200, 300});
  platform_.set_i2c_outcome([](const I2cTransfer&) { return no_acknowledge; });
  fill_buffer(frame_.data());
  EXPECT_TRUE(std::all_of(frame_.begin(), frame_.end(), [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(std::all_of(z_buffer, z_buffer + DATA_INPUT_USER, [](float v) { return v == 0.0f; }));
  EXPECT_EQ(256U, platform_.toggles().size());
}

// A sensor that stops answering mid-frame: the rest of the frame repeats the last good sample,
// and all 256 samples are still taken.
TEST_F(CaptureTest, SensorLostMidFrameRepeatsTheLastGoodSample) {
  int reads = 0;
  platform_.set_i2c_outcome([this, &reads](const I2cTransfer& t) {
    const int sample = reads++ / reads_per_sample;
    if (sample >= 100) {
      return no_acknowledge;
    }
    if (t.register_address == OUTX_BASE) {
      load_registers(platform_, sample_value(sample));
    }
    return success;
  });
  fill_buffer(frame_.data());
  EXPECT_EQ(1536, reads);
  const Sample last_good = sample_value(99);
  for (int i = 100; i < DATA_INPUT_USER; i++) {
    ASSERT_EQ(static_cast<float>(last_good.x), frame_[interleaved(i, 0)]) << "sample " << i;
    ASSERT_EQ(static_cast<float>(last_good.y), y_buffer[i]) << "sample " << i;
    ASSERT_EQ(static_cast<float>(last_good.z), z_buffer[i]) << "sample " << i;
  }
}

// A failed read of one register keeps that byte from the previous reading: the sample mixes
// the new low byte with the old high byte.
TEST_F(CaptureTest, PartlyFailedSampleMixesOldAndNewBytes) {
  load_registers(platform_, {0x0102, 0x0304, 0x0506});
  monitor_acc();
  load_registers(platform_, {0x1112, 0x1314, 0x1516});
  platform_.set_i2c_outcome([](const I2cTransfer& t) {
    return t.register_address == 0x29 || t.register_address == 0x2C ? no_acknowledge : success;
  });
  monitor_acc();
  EXPECT_EQ(0x0112, acc_x);
  EXPECT_EQ(0x1314, acc_y);
  EXPECT_EQ(0x1506, acc_z);
}

}  // namespace
