// USART in asynchronous mode: set-up and the polled transmit.
#include <optional>

#include "platform_wait.h"
#include "stm32f401xe_map.h"

namespace {

constexpr std::uint32_t CR1_FRAME_FIELDS = usart_cr1::M | usart_cr1::PCE | usart_cr1::PS |
                                           usart_cr1::TE | usart_cr1::RE | usart_cr1::OVER8;
constexpr std::uint32_t MANTISSA_MAX = 0xFFFU;
constexpr unsigned BRR_FRACTION_BITS = 4U;

// Kernel clock of an instance: USART2 sits on APB1, USART1 and USART6 on APB2.
std::uint32_t kernel_clock_hz(const USART_TypeDef* instance) {
  return instance == USART2 ? HAL_RCC_GetPCLK1Freq() : HAL_RCC_GetPCLK2Freq();
}

// BRR for the baud rate, rounded to nearest. USARTDIV x 16 (oversampling by 16) or x 8 (by 8)
// both equal clock / baud; by 8 the 3-bit fraction sits in BRR[2:0] with BRR[3] clear.
std::optional<std::uint32_t> baud_register(std::uint32_t clock_hz, std::uint32_t baud,
                                           bool oversampling_by_8) {
  if (baud == 0U) {
    return std::nullopt;
  }
  const std::uint32_t divider = (clock_hz + baud / 2U) / baud;
  const unsigned fraction_bits = oversampling_by_8 ? BRR_FRACTION_BITS - 1U : BRR_FRACTION_BITS;
  const std::uint32_t mantissa = divider >> fraction_bits;
  if (mantissa == 0U || mantissa > MANTISSA_MAX) {
    return std::nullopt;
  }
  const std::uint32_t fraction = divider & ((1U << fraction_bits) - 1U);
  return (mantissa << BRR_FRACTION_BITS) | fraction;
}

bool fits(std::uint32_t value, std::uint32_t mask) {
  return (value & ~mask) == 0U;
}

// Frames are built from bytes: nine data bits (9-bit words without parity) are not supported.
bool frame_valid(const UART_InitTypeDef& init) {
  return fits(init.WordLength, usart_cr1::M) && fits(init.Parity, usart_cr1::PCE | usart_cr1::PS) &&
         !(init.WordLength == UART_WORDLENGTH_9B && init.Parity == UART_PARITY_NONE) &&
         init.Mode != 0U && fits(init.Mode, usart_cr1::TE | usart_cr1::RE) &&
         fits(init.StopBits, usart_cr2::STOP) &&
         fits(init.HwFlowCtl, usart_cr3::RTSE | usart_cr3::CTSE) &&
         fits(init.OverSampling, usart_cr1::OVER8);
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart) {
  if (huart == nullptr || !frame_valid(huart->Init)) {
    return HAL_ERROR;
  }
  const UART_InitTypeDef& init = huart->Init;
  const std::optional<std::uint32_t> brr = baud_register(
      kernel_clock_hz(huart->Instance), init.BaudRate, init.OverSampling == UART_OVERSAMPLING_8);
  if (!brr) {
    return HAL_ERROR;
  }
  if (huart->gState == HAL_UART_STATE_RESET) {
    huart->Lock = HAL_UNLOCKED;
    HAL_UART_MspInit(huart);
  }

  // Configured with the USART disabled; asynchronous mode: no LIN, clock output, smartcard,
  // half-duplex or IrDA.
  USART_TypeDef& usart = *huart->Instance;
  modify(usart.CR1, usart_cr1::UE, 0U);
  modify(usart.CR2, usart_cr2::STOP | usart_cr2::LINEN | usart_cr2::CLKEN, init.StopBits);
  modify(usart.CR1, CR1_FRAME_FIELDS,
         init.WordLength | init.Parity | init.Mode | init.OverSampling);
  modify(usart.CR3,
         usart_cr3::RTSE | usart_cr3::CTSE | usart_cr3::SCEN | usart_cr3::HDSEL | usart_cr3::IREN,
         init.HwFlowCtl);
  usart.BRR = *brr;
  modify(usart.CR1, 0U, usart_cr1::UE);

  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->gState = HAL_UART_STATE_READY;
  return HAL_OK;
}

__attribute__((weak)) void HAL_UART_MspInit(UART_HandleTypeDef* /*huart*/) {}

// Each byte goes to DR once TXE shows room; the SR read of that poll followed by the DR
// write also clears TC, so the final wait on TC ends only when the last byte is on the wire.
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const std::uint8_t* pData,
                                    std::uint16_t Size, std::uint32_t Timeout) {
  const std::uint32_t tickstart = HAL_GetTick();
  if (huart->gState != HAL_UART_STATE_READY || huart->Lock == HAL_LOCKED) {
    return HAL_BUSY;
  }
  if (pData == nullptr || Size == 0U) {
    return HAL_ERROR;
  }
  huart->Lock = HAL_LOCKED;
  huart->gState = HAL_UART_STATE_BUSY_TX;
  huart->ErrorCode = HAL_UART_ERROR_NONE;

  USART_TypeDef& usart = *huart->Instance;
  bool sent = true;
  for (std::uint16_t i = 0U; sent && i < Size; ++i) {
    sent = wait_for_bits(usart.SR, usart_sr::TXE, usart_sr::TXE, tickstart, Timeout);
    if (sent) {
      usart.DR = pData[i];
    }
  }
  if (sent) {
    sent = wait_for_bits(usart.SR, usart_sr::TC, usart_sr::TC, tickstart, Timeout);
  }
  if (!sent) {
    huart->ErrorCode = HAL_UART_ERROR_TIMEOUT;
  }

  huart->gState = HAL_UART_STATE_READY;
  huart->Lock = HAL_UNLOCKED;
  return sent ? HAL_OK : HAL_TIMEOUT;
}

}  // extern "C"
