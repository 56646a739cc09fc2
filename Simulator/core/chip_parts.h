// The STM32F401xD/E's address map beyond what the board models (RM0368, "Memory map", register
// boundary addresses): which part of the chip an address belongs to, so that an access the board
// cannot answer names what the firmware reached for.
#ifndef QUARVEL_SIM_CORE_CHIP_PARTS_H
#define QUARVEL_SIM_CORE_CHIP_PARTS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarvel::sim {

struct ChipPart {
  std::string_view name;
  std::uint32_t base;
  std::uint32_t size;
};

inline constexpr std::array<ChipPart, 44> kChipParts{{
    {"system memory (the bootloader)", 0x1FFF0000U, 0x7800U},
    {"the OTP area", 0x1FFF7800U, 0x210U},
    {"the device signature (unique ID, flash size)", 0x1FFF7A10U, 0x14U},
    {"the option bytes", 0x1FFFC000U, 0x10U},
    {"TIM2", 0x40000000U, 0x400U},
    {"TIM3", 0x40000400U, 0x400U},
    {"TIM4", 0x40000800U, 0x400U},
    {"TIM5", 0x40000C00U, 0x400U},
    {"RTC and the backup registers", 0x40002800U, 0x400U},
    {"WWDG", 0x40002C00U, 0x400U},
    {"IWDG", 0x40003000U, 0x400U},
    {"I2S2ext", 0x40003400U, 0x400U},
    {"SPI2/I2S2", 0x40003800U, 0x400U},
    {"SPI3/I2S3", 0x40003C00U, 0x400U},
    {"I2S3ext", 0x40004000U, 0x400U},
    {"USART2", 0x40004400U, 0x400U},
    {"I2C1", 0x40005400U, 0x400U},
    {"I2C2", 0x40005800U, 0x400U},
    {"I2C3", 0x40005C00U, 0x400U},
    {"PWR", 0x40007000U, 0x400U},
    {"TIM1", 0x40010000U, 0x400U},
    {"USART1", 0x40011000U, 0x400U},
    {"USART6", 0x40011400U, 0x400U},
    {"ADC1", 0x40012000U, 0x400U},
    {"SDIO", 0x40012C00U, 0x400U},
    {"SPI1", 0x40013000U, 0x400U},
    {"SPI4", 0x40013400U, 0x400U},
    {"SYSCFG", 0x40013800U, 0x400U},
    {"EXTI", 0x40013C00U, 0x400U},
    {"TIM9", 0x40014000U, 0x400U},
    {"TIM10", 0x40014400U, 0x400U},
    {"TIM11", 0x40014800U, 0x400U},
    {"GPIOA", 0x40020000U, 0x400U},
    {"GPIOB", 0x40020400U, 0x400U},
    {"GPIOC", 0x40020800U, 0x400U},
    {"GPIOD", 0x40020C00U, 0x400U},
    {"GPIOE", 0x40021000U, 0x400U},
    {"GPIOH", 0x40021C00U, 0x400U},
    {"CRC", 0x40023000U, 0x400U},
    {"RCC", 0x40023800U, 0x400U},
    {"the flash interface", 0x40023C00U, 0x400U},
    {"DMA1", 0x40026000U, 0x400U},
    {"DMA2", 0x40026400U, 0x400U},
    {"USB OTG FS", 0x50000000U, 0x40000U},
}};

// The part of the chip at `address`, if the address map names one.
constexpr std::optional<std::string_view> chip_part_at(std::uint32_t address) {
  for (const ChipPart& part : kChipParts) {
    if (address - part.base < part.size) {
      return part.name;
    }
  }
  return std::nullopt;
}

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_CHIP_PARTS_H
