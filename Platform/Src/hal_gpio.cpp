// General-purpose I/O: pin configuration (with external-interrupt routing) and pin output.
#include "stm32f401xe_map.h"

namespace {

constexpr unsigned PIN_COUNT = 16U;

// Fields of the facade's mode word (see stm32f4xx_hal.h).
constexpr std::uint32_t MODE_MODER = 0x3U;
constexpr std::uint32_t MODE_OPEN_DRAIN = 0x10U;
constexpr std::uint32_t MODE_EXTI_INTERRUPT = 0x100U;
constexpr std::uint32_t MODE_EXTI_EVENT = 0x200U;
constexpr std::uint32_t MODE_EXTI_RISING = 0x1000U;
constexpr std::uint32_t MODE_EXTI_FALLING = 0x2000U;

constexpr std::uint32_t MODER_OUTPUT = 0x1U;
constexpr std::uint32_t MODER_ALTERNATE = 0x2U;

// SYSCFG_EXTICR code of a port: its index from GPIOA (A 0, B 1, C 2, ..., H 7).
std::uint32_t port_code(const GPIO_TypeDef* port) {
  return static_cast<std::uint32_t>((reinterpret_cast<std::uintptr_t>(port) - GPIOA_BASE) /
                                    GPIO_PORT_STRIDE);
}

// Sets or clears one bit (pin or line number) of `reg`.
void write_bit(reg32& reg, unsigned bit, bool on) {
  modify(reg, 1U << bit, on ? 1U << bit : 0U);
}

// Routes external-interrupt line `pin` to the port, sets its edges, then unmasks it.
void configure_exti_line(const GPIO_TypeDef* port, unsigned pin, std::uint32_t mode) {
  const unsigned shift = 4U * (pin % 4U);
  modify(syscfg().EXTICR[pin / 4U], 0xFU << shift, port_code(port) << shift);
  write_bit(exti().RTSR, pin, (mode & MODE_EXTI_RISING) != 0U);
  write_bit(exti().FTSR, pin, (mode & MODE_EXTI_FALLING) != 0U);
  write_bit(exti().EMR, pin, (mode & MODE_EXTI_EVENT) != 0U);
  write_bit(exti().IMR, pin, (mode & MODE_EXTI_INTERRUPT) != 0U);
}

// Alternate function first, so that the pin never drives another function's signal; the
// mode comes last, after the output driver and pull are set up.
void configure_pin(GPIO_TypeDef& port, unsigned pin, const GPIO_InitTypeDef& init) {
  const std::uint32_t moder = init.Mode & MODE_MODER;
  const unsigned shift2 = 2U * pin;
  if (moder == MODER_ALTERNATE) {
    const unsigned shift4 = 4U * (pin % 8U);
    modify(port.AFR[pin / 8U], 0xFU << shift4, (init.Alternate & 0xFU) << shift4);
  }
  if (moder == MODER_OUTPUT || moder == MODER_ALTERNATE) {
    write_bit(port.OTYPER, pin, (init.Mode & MODE_OPEN_DRAIN) != 0U);
    modify(port.OSPEEDR, 0x3U << shift2, (init.Speed & 0x3U) << shift2);
  }
  modify(port.PUPDR, 0x3U << shift2, (init.Pull & 0x3U) << shift2);
  modify(port.MODER, 0x3U << shift2, moder << shift2);
  if ((init.Mode & (MODE_EXTI_INTERRUPT | MODE_EXTI_EVENT)) != 0U) {
    configure_exti_line(&port, pin, init.Mode);
  }
}

}  // namespace

extern "C" {

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init) {
  for (unsigned pin = 0U; pin < PIN_COUNT; ++pin) {
    if ((GPIO_Init->Pin & (1U << pin)) != 0U) {
      configure_pin(*GPIOx, pin, *GPIO_Init);
    }
  }
}

void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, std::uint16_t GPIO_Pin, GPIO_PinState PinState) {
  const std::uint32_t pins = GPIO_Pin;
  GPIOx->BSRR = PinState == GPIO_PIN_RESET ? pins << 16 : pins;
}

// One BSRR write: pins that are high are reset, pins that are low are set.
void HAL_GPIO_TogglePin(GPIO_TypeDef* GPIOx, std::uint16_t GPIO_Pin) {
  const std::uint32_t odr = GPIOx->ODR;
  const std::uint32_t pins = GPIO_Pin;
  GPIOx->BSRR = ((odr & pins) << 16) | (~odr & pins);
}

}  // extern "C"
