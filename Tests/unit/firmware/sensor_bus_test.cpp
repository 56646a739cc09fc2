// The bus operations' outcome mapping and the accelerometer wrappers, against the fake platform.
#include <gtest/gtest.h>

#include <cstdint>

#include "app.h"
#include "fake_platform.h"

namespace {

using fake::Direction;
using fake::FakePlatform;
using fake::I2cOutcome;
using fake::I2cTransfer;

using BusOperation = std::int32_t (*)(std::uint16_t, std::uint16_t, std::uint8_t*, std::uint16_t);

// One row pairs what the scripted transfer returns and the error value available afterwards with
// the code the bus operation must give back. The HAL_BUSY rows show that the error value decides:
// with HAL_I2C_ERROR_AF the result is an acknowledge failure, with HAL_I2C_ERROR_NONE a peripheral
// failure.
struct OutcomeCase {
  HAL_StatusTypeDef status;
  std::uint32_t error;
  std::int32_t expected;
};

// Only an error value of exactly HAL_I2C_ERROR_AF is an acknowledge failure; any other failure,
// reported as HAL_ERROR, HAL_BUSY or HAL_TIMEOUT, is a peripheral failure.
constexpr OutcomeCase outcome_cases[] = {
    {HAL_OK, HAL_I2C_ERROR_NONE, BSP_ERROR_NONE},
    {HAL_ERROR, HAL_I2C_ERROR_AF, BSP_ERROR_BUS_ACKNOWLEDGE_FAILURE},
    {HAL_BUSY, HAL_I2C_ERROR_AF, BSP_ERROR_BUS_ACKNOWLEDGE_FAILURE},
    {HAL_ERROR, HAL_I2C_ERROR_AF | HAL_I2C_ERROR_TIMEOUT, BSP_ERROR_PERIPH_FAILURE},
    {HAL_ERROR, HAL_I2C_ERROR_TIMEOUT, BSP_ERROR_PERIPH_FAILURE},
    {HAL_ERROR, HAL_I2C_ERROR_BERR, BSP_ERROR_PERIPH_FAILURE},
    {HAL_BUSY, HAL_I2C_ERROR_NONE, BSP_ERROR_PERIPH_FAILURE},
    {HAL_TIMEOUT, HAL_I2C_ERROR_TIMEOUT, BSP_ERROR_PERIPH_FAILURE},
};

// Runs each row through one operation and checks both its result and the single transfer it
// caused. Reads and writes share a signature, so a function pointer and the expected direction are
// all that differs between the two tests.
void expect_outcome_mapping(BusOperation operation, Direction direction) {
  for (const OutcomeCase& c : outcome_cases) {
    SCOPED_TRACE(testing::Message()
                 << "status " << c.status << ", error 0x" << std::hex << c.error);
    // A new platform for each row restarts the transfer list and the error-call count, which the
    // checks below compare with per-row values.
    FakePlatform platform;
    platform.set_i2c_outcome([&](const I2cTransfer&) { return I2cOutcome{c.status, c.error}; });
    std::uint8_t byte = 0x5A;
    EXPECT_EQ(c.expected, operation(0xD4, 0x2B, &byte, 1));

    // Must be fatal, because the next line indexes the first element. ASSERT returns from this
    // helper, which therefore has to return void, and the remaining rows are skipped.
    ASSERT_EQ(1U, platform.transfers().size());
    const I2cTransfer& t = platform.transfers()[0];
    EXPECT_EQ(direction, t.direction);
    EXPECT_EQ(&hi2c1, t.handle);
    EXPECT_EQ(0xD4, t.device_address);
    EXPECT_EQ(0x2B, t.register_address);
    EXPECT_EQ(I2C_MEMADD_SIZE_8BIT, t.address_size);
    // Comparing addresses shows that the caller's own buffer reaches the platform, not a copy.
    EXPECT_EQ(&byte, t.data);
    EXPECT_EQ(1, t.length);
    EXPECT_EQ(4096U, t.timeout);
    // The error value is asked for only after a failure.
    EXPECT_EQ(c.status == HAL_OK ? 0 : 1, platform.get_error_calls());
  }
}

TEST(SensorBusTest, ReadOutcomeMapping) {
  expect_outcome_mapping(BSP_I2C1_ReadReg, Direction::read);
}

TEST(SensorBusTest, WriteOutcomeMapping) {
  expect_outcome_mapping(BSP_I2C1_WriteReg, Direction::write);
}

// Address, register and length go to the platform unchanged, whichever address byte is used.
TEST(SensorBusTest, ArgumentsPassUnchanged) {
  FakePlatform platform;
  std::uint8_t buffer[4] = {};
  // The register address is wider than a byte, so a cut to eight bits would show up as 0x34.
  EXPECT_EQ(BSP_ERROR_NONE, BSP_I2C1_ReadReg(0xD5, 0x1234, buffer, 4));
  // A write with the odd address that acc_reg_read uses shows that the operation does not adjust
  // the low bit to suit the direction.
  EXPECT_EQ(BSP_ERROR_NONE, BSP_I2C1_WriteReg(0xD5, 0x0F, buffer, 2));
  ASSERT_EQ(2U, platform.transfers().size());
  EXPECT_EQ(0xD5, platform.transfers()[0].device_address);
  EXPECT_EQ(0x1234, platform.transfers()[0].register_address);
  EXPECT_EQ(4, platform.transfers()[0].length);
  EXPECT_EQ(0xD5, platform.transfers()[1].device_address);
  EXPECT_EQ(2, platform.transfers()[1].length);
}

TEST(SensorBusTest, RegisterWriteSendsOneByteToTheWriteAddress) {
  FakePlatform platform;
  acc_reg_write(0x10, 0x50);
  ASSERT_EQ(1U, platform.transfers().size());
  const I2cTransfer& t = platform.transfers()[0];
  EXPECT_EQ(Direction::write, t.direction);
  EXPECT_EQ(0xD4, t.device_address);
  EXPECT_EQ(0x10, t.register_address);
  // Compares the recorded bytes instead of following t.data, which may point to storage that ended
  // with the wrapper call.
  EXPECT_EQ(std::vector<std::uint8_t>{0x50}, t.written);
  EXPECT_EQ(0x50, platform.registers()[0x10]);
}

TEST(SensorBusTest, RegisterReadStoresTheByteFromTheReadAddress) {
  FakePlatform platform;
  platform.registers()[0x0F] = 0x22;
  std::uint8_t who_am_i = 0;
  acc_reg_read(0x0F, &who_am_i, 1);
  ASSERT_EQ(1U, platform.transfers().size());
  const I2cTransfer& t = platform.transfers()[0];
  EXPECT_EQ(Direction::read, t.direction);
  EXPECT_EQ(0xD5, t.device_address);
  EXPECT_EQ(0x0F, t.register_address);
  EXPECT_EQ(&who_am_i, t.data);
  EXPECT_EQ(1, t.length);
  EXPECT_EQ(0x22, who_am_i);

  // The next transfer lengthens the vector and may move its elements, so t must not be used from
  // here on.
  std::uint8_t pair[2] = {};
  acc_reg_read(0x28, pair, 2);  // the length passes unchanged
  ASSERT_EQ(2U, platform.transfers().size());
  EXPECT_EQ(2, platform.transfers()[1].length);
}

// A failed read, whatever the failure, leaves the destination as it was and reports nothing.
TEST(SensorBusTest, FailedReadKeepsTheDestination) {
  for (const I2cOutcome failure :
       {I2cOutcome{HAL_ERROR, HAL_I2C_ERROR_AF}, I2cOutcome{HAL_BUSY, HAL_I2C_ERROR_NONE},
        I2cOutcome{HAL_ERROR, HAL_I2C_ERROR_TIMEOUT}}) {
    FakePlatform platform;
    platform.registers()[0x0F] = 0x22;
    platform.set_i2c_outcome([&](const I2cTransfer&) { return failure; });
    // Differs from the 0x22 held in the register, so a stored byte could not go unnoticed.
    std::uint8_t who_am_i = 0x6B;
    acc_reg_read(0x0F, &who_am_i, 1);
    // One transfer per call also shows that a failed read is not retried.
    EXPECT_EQ(1U, platform.transfers().size());
    EXPECT_EQ(0x6B, who_am_i);
  }
}

}  // namespace
