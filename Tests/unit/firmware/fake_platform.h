// A recording stand-in for the platform operations the application module calls on the host:
// I2C memory transfers with scripted outcomes, GPIO toggles and UART transmits.
#ifndef QUARVEL_TESTS_FAKE_PLATFORM_H
#define QUARVEL_TESTS_FAKE_PLATFORM_H

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "stm32f4xx_hal.h"

namespace fake {

enum class Direction { read, write };

struct I2cTransfer {
  Direction direction;
  I2C_HandleTypeDef* handle;
  std::uint16_t device_address;
  std::uint16_t register_address;
  std::uint16_t address_size;
  std::uint8_t* data;
  std::uint16_t length;
  std::uint32_t timeout;
  std::vector<std::uint8_t> written;  // the bytes a write carried
};

struct I2cOutcome {
  HAL_StatusTypeDef status;
  std::uint32_t error;  // what HAL_I2C_GetError reports after a failure
};

struct GpioToggle {
  GPIO_TypeDef* port;
  std::uint16_t pin;
};

struct UartTransmit {
  UART_HandleTypeDef* handle;
  std::vector<std::uint8_t> bytes;
  std::uint16_t size;
  std::uint32_t timeout;
};

// The device's registers answer successful reads; a failed read stores nothing. The outcome of
// each transfer comes from outcome_for (success unless a test says otherwise).
class FakePlatform {
 public:
  FakePlatform();
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // The instance the platform operations report to; fails the test if there is none.
  static FakePlatform& active();

  std::array<std::uint8_t, 256>& registers() { return registers_; }
  void set_i2c_outcome(std::function<I2cOutcome(const I2cTransfer&)> outcome_for) {
    outcome_for_ = std::move(outcome_for);
  }
  void set_uart_status(HAL_StatusTypeDef status) { uart_status_ = status; }

  const std::vector<I2cTransfer>& transfers() const { return transfers_; }
  int get_error_calls() const { return get_error_calls_; }
  const std::vector<GpioToggle>& toggles() const { return toggles_; }
  const std::vector<UartTransmit>& transmits() const { return transmits_; }

  HAL_StatusTypeDef transfer(I2cTransfer transfer);
  std::uint32_t get_error(I2C_HandleTypeDef* handle);
  void toggle(GPIO_TypeDef* port, std::uint16_t pin) { toggles_.push_back({port, pin}); }
  HAL_StatusTypeDef transmit(UartTransmit transmit);

 private:
  std::array<std::uint8_t, 256> registers_{};
  std::function<I2cOutcome(const I2cTransfer&)> outcome_for_;
  std::uint32_t last_error_ = HAL_I2C_ERROR_NONE;
  int get_error_calls_ = 0;
  std::vector<I2cTransfer> transfers_;
  std::vector<GpioToggle> toggles_;
  HAL_StatusTypeDef uart_status_ = HAL_OK;
  std::vector<UartTransmit> transmits_;
};

}  // namespace fake

#endif  // QUARVEL_TESTS_FAKE_PLATFORM_H
