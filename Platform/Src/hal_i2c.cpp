// I2C bus master in standard mode, polled: set-up and the register (memory) write and read,
// following the master transmitter and receiver sequences of RM0368 18.3.3.
#include <optional>

#include "platform_wait.h"
#include "stm32f401xe_map.h"

namespace {

constexpr std::uint32_t STANDARD_MODE_MAX_HZ = 100000U;
constexpr std::uint32_t HZ_PER_MHZ = 1000000U;
constexpr std::uint32_t FREQ_MIN_MHZ = 2U;   // lowest PCLK1 for standard mode
constexpr std::uint32_t FREQ_MAX_MHZ = 50U;  // highest value of CR2.FREQ
constexpr std::uint32_t CCR_MIN_STANDARD = 4U;
constexpr std::uint8_t ADDRESS_READ_BIT = 0x01U;

struct BusTiming {
  std::uint32_t freq_mhz;  // CR2.FREQ
  std::uint32_t ccr;       // CCR in standard mode
  std::uint32_t trise;     // TRISE
};

// Timing registers for a standard-mode SCL of at most `scl_hz`; none if the clocks cannot
// give it.
std::optional<BusTiming> standard_mode_timing(std::uint32_t pclk1_hz, std::uint32_t scl_hz) {
  const std::uint32_t freq_mhz = pclk1_hz / HZ_PER_MHZ;
  if (scl_hz == 0U || scl_hz > STANDARD_MODE_MAX_HZ || freq_mhz < FREQ_MIN_MHZ ||
      freq_mhz > FREQ_MAX_MHZ) {
    return std::nullopt;
  }
  // SCL is high for CCR and low for CCR periods of PCLK1; rounding up keeps it at or below
  // the requested rate (42 MHz, 100 kHz: 210).
  std::uint32_t ccr = (pclk1_hz + 2U * scl_hz - 1U) / (2U * scl_hz);
  if (ccr < CCR_MIN_STANDARD) {
    ccr = CCR_MIN_STANDARD;
  }
  if (ccr > i2c_ccr::CCR) {
    return std::nullopt;
  }
  // Standard mode allows a 1000 ns rise time: FREQ + 1 periods of PCLK1.
  return BusTiming{freq_mhz, ccr, freq_mhz + 1U};
}

// One transfer in progress: every step shares the time limit counted from the transfer's
// start.
struct Transfer {
  I2C_TypeDef& i2c;
  std::uint32_t tickstart;
  std::uint32_t timeout;
  bool stop_requested;
};

// Waits for an SR1 event; a not-acknowledge (AF) ends the wait at once.
WaitResult wait_event(const Transfer& t, std::uint32_t flag) {
  const auto poll = [&t, flag] {
    const std::uint32_t sr1 = t.i2c.SR1;
    if ((sr1 & flag) != 0U) {
      return Poll::done;
    }
    return (sr1 & i2c_sr1::AF) != 0U ? Poll::failed : Poll::pending;
  };
  return wait_until(poll, t.tickstart, t.timeout);
}

void request_stop(Transfer& t) {
  modify(t.i2c.CR1, 0U, i2c_cr1::STOP);
  t.stop_requested = true;
}

// ADDR is cleared by reading SR1 and then SR2; until then the master holds SCL low.
void clear_addr(const I2C_TypeDef& i2c) {
  read_back(i2c.SR1);
  read_back(i2c.SR2);
}

// Start (or repeated start), then the address byte once SB is set: the SR1 read that saw SB
// followed by the DR write clears it. Done when the device has acknowledged (ADDR).
WaitResult start_and_address(const Transfer& t, std::uint8_t address) {
  modify(t.i2c.CR1, 0U, i2c_cr1::START);
  WaitResult result = wait_event(t, i2c_sr1::SB);
  if (result == WaitResult::done) {
    t.i2c.DR = address;
    result = wait_event(t, i2c_sr1::ADDR);
  }
  return result;
}

// Hands a byte to the transmitter once its data register is empty.
WaitResult send_byte(const Transfer& t, std::uint8_t byte) {
  const WaitResult result = wait_event(t, i2c_sr1::TXE);
  if (result == WaitResult::done) {
    t.i2c.DR = byte;
  }
  return result;
}

// Takes a received byte once it is in the data register.
WaitResult receive_byte(const Transfer& t, std::uint8_t& byte) {
  const WaitResult result = wait_event(t, i2c_sr1::RXNE);
  if (result == WaitResult::done) {
    byte = static_cast<std::uint8_t>(t.i2c.DR);
  }
  return result;
}

// The write phase both transfers begin with: S, device address for writing, register address.
WaitResult send_register_address(const Transfer& t, std::uint16_t device, std::uint16_t reg,
                                 std::uint16_t reg_size) {
  const auto write_address = static_cast<std::uint8_t>(device & ~ADDRESS_READ_BIT);
  WaitResult result = start_and_address(t, write_address);
  if (result != WaitResult::done) {
    return result;
  }
  clear_addr(t.i2c);
  if (reg_size == I2C_MEMADD_SIZE_16BIT) {
    result = send_byte(t, static_cast<std::uint8_t>(reg >> 8));
  }
  if (result == WaitResult::done) {
    result = send_byte(t, static_cast<std::uint8_t>(reg));
  }
  return result;
}

// One byte: acknowledge off before ADDR is cleared and STOP right after, so the byte is
// answered with NA and followed by P.
WaitResult receive_one(Transfer& t, std::uint8_t* data) {
  modify(t.i2c.CR1, i2c_cr1::ACK, 0U);
  clear_addr(t.i2c);
  request_stop(t);
  return receive_byte(t, data[0]);
}

// Two bytes: with POS the NA applies to the second byte. Both wait in DR and the shift
// register (BTF) before STOP is requested.
WaitResult receive_two(Transfer& t, std::uint8_t* data) {
  modify(t.i2c.CR1, i2c_cr1::ACK, i2c_cr1::POS);
  clear_addr(t.i2c);
  WaitResult result = wait_event(t, i2c_sr1::BTF);
  if (result == WaitResult::done) {
    request_stop(t);
    result = receive_byte(t, data[0]);
  }
  if (result == WaitResult::done) {
    result = receive_byte(t, data[1]);
  }
  return result;
}

// More than two bytes: acknowledged one by one until three remain; then byte N-2 waits in DR
// and N-1 in the shift register (BTF), ACK goes off, and STOP follows the next BTF.
WaitResult receive_many(Transfer& t, std::uint8_t* data, std::uint16_t size) {
  clear_addr(t.i2c);
  std::uint16_t next = 0U;
  WaitResult result = WaitResult::done;
  while (result == WaitResult::done && size - next > 3) {
    result = receive_byte(t, data[next++]);
  }
  if (result == WaitResult::done) {
    result = wait_event(t, i2c_sr1::BTF);
  }
  if (result == WaitResult::done) {
    modify(t.i2c.CR1, i2c_cr1::ACK, 0U);
    data[next++] = static_cast<std::uint8_t>(t.i2c.DR);
    result = wait_event(t, i2c_sr1::BTF);
  }
  if (result == WaitResult::done) {
    request_stop(t);
    data[next++] = static_cast<std::uint8_t>(t.i2c.DR);
    result = receive_byte(t, data[next]);
  }
  return result;
}

WaitResult write_steps(Transfer& t, std::uint16_t device, std::uint16_t reg, std::uint16_t reg_size,
                       const std::uint8_t* data, std::uint16_t size) {
  WaitResult result = send_register_address(t, device, reg, reg_size);
  for (std::uint16_t i = 0U; result == WaitResult::done && i < size; ++i) {
    result = send_byte(t, data[i]);
  }
  // STOP only once the last byte has been shifted out and acknowledged.
  if (result == WaitResult::done) {
    result = wait_event(t, i2c_sr1::BTF);
  }
  if (result == WaitResult::done) {
    request_stop(t);
  }
  return result;
}

WaitResult read_steps(Transfer& t, std::uint16_t device, std::uint16_t reg, std::uint16_t reg_size,
                      std::uint8_t* data, std::uint16_t size) {
  modify(t.i2c.CR1, i2c_cr1::POS, i2c_cr1::ACK);
  WaitResult result = send_register_address(t, device, reg, reg_size);
  // The repeated start waits until the register byte has been acknowledged (BTF).
  if (result == WaitResult::done) {
    result = wait_event(t, i2c_sr1::BTF);
  }
  if (result == WaitResult::done) {
    result = start_and_address(t, static_cast<std::uint8_t>(device | ADDRESS_READ_BIT));
  }
  if (result != WaitResult::done) {
    return result;
  }
  if (size == 1U) {
    return receive_one(t, data);
  }
  if (size == 2U) {
    return receive_two(t, data);
  }
  return receive_many(t, data, size);
}

// Entry and exit shared by both transfers: the handle check, the bus-free wait and, after the
// steps, the release of the bus and the handle whatever the outcome.
template <typename Steps>
HAL_StatusTypeDef run_transfer(I2C_HandleTypeDef* hi2c, HAL_I2C_StateTypeDef busy_state,
                               const std::uint8_t* data, std::uint16_t size, std::uint32_t timeout,
                               Steps steps) {
  const std::uint32_t tickstart = HAL_GetTick();
  if (hi2c->State != HAL_I2C_STATE_READY || hi2c->Lock == HAL_LOCKED) {
    return HAL_BUSY;
  }
  if (data == nullptr || size == 0U) {
    hi2c->ErrorCode = HAL_I2C_ERROR_SIZE;
    return HAL_ERROR;
  }
  I2C_TypeDef& i2c = *hi2c->Instance;
  if (!wait_for_bits(i2c.SR2, i2c_sr2::BUSY, 0U, tickstart, I2C_TIMEOUT_BUSY_FLAG)) {
    hi2c->ErrorCode = HAL_I2C_ERROR_TIMEOUT;
    return HAL_BUSY;
  }
  hi2c->Lock = HAL_LOCKED;
  hi2c->State = busy_state;
  hi2c->ErrorCode = HAL_I2C_ERROR_NONE;

  Transfer t{i2c, tickstart, timeout, false};
  const WaitResult result = steps(t);
  if (result != WaitResult::done) {
    // Not acknowledged, or a step ran out of time: the master lets go of the bus at once.
    if (!t.stop_requested) {
      request_stop(t);
    }
    if (result == WaitResult::failed) {
      i2c.SR1 = i2c_sr1::WRITE_ZERO_TO_CLEAR & ~i2c_sr1::AF;
      hi2c->ErrorCode = HAL_I2C_ERROR_AF;
    } else {
      hi2c->ErrorCode = HAL_I2C_ERROR_TIMEOUT;
    }
  }
  hi2c->State = HAL_I2C_STATE_READY;
  hi2c->Lock = HAL_UNLOCKED;
  return result == WaitResult::done ? HAL_OK : HAL_ERROR;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c) {
  if (hi2c == nullptr || hi2c->Init.AddressingMode != I2C_ADDRESSINGMODE_7BIT) {
    return HAL_ERROR;
  }
  const std::optional<BusTiming> timing =
      standard_mode_timing(HAL_RCC_GetPCLK1Freq(), hi2c->Init.ClockSpeed);
  if (!timing) {
    return HAL_ERROR;
  }
  if (hi2c->State == HAL_I2C_STATE_RESET) {
    hi2c->Lock = HAL_UNLOCKED;
    HAL_I2C_MspInit(hi2c);
  }

  I2C_TypeDef& i2c = *hi2c->Instance;
  modify(i2c.CR1, i2c_cr1::PE, 0U);
  i2c.CR1 = i2c_cr1::SWRST;  // software reset: every register back to its reset value
  i2c.CR1 = 0U;
  // Timing is programmed while the peripheral is disabled, then CR1 enables it.
  i2c.CR2 = timing->freq_mhz;
  i2c.CCR = timing->ccr;
  i2c.TRISE = timing->trise;
  i2c.OAR1 = i2c_oar::OAR1_KEEP_SET | (hi2c->Init.OwnAddress1 & i2c_oar::OAR1_ADD);
  i2c.OAR2 = (hi2c->Init.DualAddressMode & i2c_oar::OAR2_ENDUAL) |
             (hi2c->Init.OwnAddress2 & i2c_oar::OAR2_ADD2);
  i2c.CR1 = (hi2c->Init.GeneralCallMode & i2c_cr1::ENGC) |
            (hi2c->Init.NoStretchMode & i2c_cr1::NOSTRETCH) | i2c_cr1::PE;

  hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
  hi2c->State = HAL_I2C_STATE_READY;
  return HAL_OK;
}

__attribute__((weak)) void HAL_I2C_MspInit(I2C_HandleTypeDef* /*hi2c*/) {}

HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef* hi2c, std::uint16_t DevAddress,
                                    std::uint16_t MemAddress, std::uint16_t MemAddSize,
                                    std::uint8_t* pData, std::uint16_t Size,
                                    std::uint32_t Timeout) {
  return run_transfer(hi2c, HAL_I2C_STATE_BUSY_TX, pData, Size, Timeout, [&](Transfer& t) {
    return write_steps(t, DevAddress, MemAddress, MemAddSize, pData, Size);
  });
}

HAL_StatusTypeDef HAL_I2C_Mem_Read(I2C_HandleTypeDef* hi2c, std::uint16_t DevAddress,
                                   std::uint16_t MemAddress, std::uint16_t MemAddSize,
                                   std::uint8_t* pData, std::uint16_t Size, std::uint32_t Timeout) {
  return run_transfer(hi2c, HAL_I2C_STATE_BUSY_RX, pData, Size, Timeout, [&](Transfer& t) {
    return read_steps(t, DevAddress, MemAddress, MemAddSize, pData, Size);
  });
}

std::uint32_t HAL_I2C_GetError(I2C_HandleTypeDef* hi2c) {
  return hi2c->ErrorCode;
}

}  // extern "C"
