// Sensor register access: blocking one-register transfers on I2C1 mapped onto BSP error codes,
// and the accelerometer wrappers that fix its address and drop the outcome.
#include "app.h"

extern "C" {
I2C_HandleTypeDef hi2c1;
}

namespace {

// The accelerometer's 7-bit address 0x6A as the address byte of each path.
constexpr std::uint16_t acc_write_address = 0xD4U;
constexpr std::uint16_t acc_read_address = 0xD5U;

// Outcome of a transfer: only a lone acknowledge failure is told apart.
std::int32_t bus_result(HAL_StatusTypeDef status) {
  std::int32_t ret = BSP_ERROR_NONE;
  if (status != HAL_OK) {
    ret = HAL_I2C_GetError(&hi2c1) == HAL_I2C_ERROR_AF ? BSP_ERROR_BUS_ACKNOWLEDGE_FAILURE
                                                       : BSP_ERROR_PERIPH_FAILURE;
  }
  return ret;
}

}  // namespace

extern "C" std::int32_t BSP_I2C1_WriteReg(std::uint16_t DevAddr, std::uint16_t Reg,
                                          std::uint8_t* pData, std::uint16_t Length) {
  return bus_result(HAL_I2C_Mem_Write(&hi2c1, DevAddr, Reg, I2C_MEMADD_SIZE_8BIT, pData, Length,
                                      BUS_I2C1_POLL_TIMEOUT));
}

extern "C" std::int32_t BSP_I2C1_ReadReg(std::uint16_t DevAddr, std::uint16_t Reg,
                                         std::uint8_t* pData, std::uint16_t Length) {
  return bus_result(HAL_I2C_Mem_Read(&hi2c1, DevAddr, Reg, I2C_MEMADD_SIZE_8BIT, pData, Length,
                                     BUS_I2C1_POLL_TIMEOUT));
}

extern "C" void acc_reg_write(std::uint8_t reg, std::uint8_t val) {
  static_cast<void>(BSP_I2C1_WriteReg(acc_write_address, reg, &val, 1U));
}

extern "C" void acc_reg_read(std::uint8_t reg, std::uint8_t* val, std::uint16_t len) {
  static_cast<void>(BSP_I2C1_ReadReg(acc_read_address, reg, val, len));
}
