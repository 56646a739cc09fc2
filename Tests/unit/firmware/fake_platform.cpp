/*
 * Stands in for the platform calls the firmware makes, so that unit tests run without hardware.
 * The extern "C" functions pass their arguments to the one active FakePlatform, which serves bus
 * transfers from an in-memory register array and records what was requested. A test must create
 * that object before it calls firmware code that reaches these functions.
 */
#include "fake_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fake {

namespace {

FakePlatform* current = nullptr;

}  // namespace

FakePlatform::FakePlatform()
    : outcome_for_([](const I2cTransfer&) {
        return I2cOutcome{HAL_OK, HAL_I2C_ERROR_NONE};
      }) {
  // One instance at a time: a second one would take over here, and destroying either clears the
  // pointer for both.
  current = this;
}

FakePlatform::~FakePlatform() {
  current = nullptr;
}

FakePlatform& FakePlatform::active() {
  if (current == nullptr) {
    ADD_FAILURE() << "A platform operation ran without a FakePlatform; create one in the test.";
    std::abort();
  }
  return *current;
}

HAL_StatusTypeDef FakePlatform::transfer(I2cTransfer transfer) {
  // The outcome is asked for before the copy, so a test's callback can load register values that
  // this very read then returns.
  const I2cOutcome outcome = outcome_for_(transfer);
  // A failed transfer moves no data, so a read leaves the caller's buffer as it was; the attempt
  // is still recorded below.
  if (outcome.status == HAL_OK) {
    for (std::uint16_t k = 0; k < transfer.length; k++) {
      const std::size_t reg = (transfer.register_address + k) % registers_.size();
      if (transfer.direction == Direction::read) {
        transfer.data[k] = registers_[reg];
      } else {
        registers_[reg] = transfer.data[k];
      }
    }
  }
  last_error_ = outcome.error;
  transfers_.push_back(std::move(transfer));
  return outcome.status;
}

std::uint32_t FakePlatform::get_error(I2C_HandleTypeDef* handle) {
  // The handle must be the one used by the latest transfer; before any transfer only a null handle
  // passes.
  EXPECT_EQ(handle, transfers_.empty() ? nullptr : transfers_.back().handle);
  get_error_calls_++;
  return last_error_;
}

HAL_StatusTypeDef FakePlatform::transmit(UartTransmit transmit) {
  transmits_.push_back(std::move(transmit));
  return uart_status_;
}

}  // namespace fake

// The platform operations, as the application module sees them.
extern "C" {

HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef* hi2c, std::uint16_t DevAddress,
                                    std::uint16_t MemAddress, std::uint16_t MemAddSize,
                                    std::uint8_t* pData, std::uint16_t Size,
                                    std::uint32_t Timeout) {
  // A write stores a copy of its payload, because the caller may reuse the buffer before the test
  // looks at it.
  return fake::FakePlatform::active().transfer({fake::Direction::write, hi2c, DevAddress,
                                                MemAddress, MemAddSize, pData, Size, Timeout,
                                                std::vector<std::uint8_t>(pData, pData + Size)});
}

HAL_StatusTypeDef HAL_I2C_Mem_Read(I2C_HandleTypeDef* hi2c, std::uint16_t DevAddress,
                                   std::uint16_t MemAddress, std::uint16_t MemAddSize,
                                   std::uint8_t* pData, std::uint16_t Size, std::uint32_t Timeout) {
  return fake::FakePlatform::active().transfer(
      {fake::Direction::read, hi2c, DevAddress, MemAddress, MemAddSize, pData, Size, Timeout, {}});
}

std::uint32_t HAL_I2C_GetError(I2C_HandleTypeDef* hi2c) {
  return fake::FakePlatform::active().get_error(hi2c);
}

void HAL_GPIO_TogglePin(GPIO_TypeDef* GPIOx, std::uint16_t GPIO_Pin) {
  fake::FakePlatform::active().toggle(GPIOx, GPIO_Pin);
}

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const std::uint8_t* pData,
                                    std::uint16_t Size, std::uint32_t Timeout) {
  return fake::FakePlatform::active().transmit(
      {huart, std::vector<std::uint8_t>(pData, pData + Size), Size, Timeout});
}

}  // extern "C"
