/*
 * Looks up the name of the request on a DMA stream and channel in two constant tables, one per
 * controller. Nothing here moves data or changes state; the names serve as text for callers.
 */
#include "peripherals/dma_request_map.h"

#include <array>

namespace quarvel::sim {
namespace {

// [channel][stream]; "" where no request is connected.
using RequestTable = std::array<std::array<std::string_view, 8>, 8>;

// The outer index is the channel: row 4, entry 6 is "USART2_TX". A slash joins requests that share
// one input.
constexpr RequestTable kDma1{{
    {"SPI3_RX", "", "SPI3_RX", "SPI2_RX", "SPI2_TX", "SPI3_TX", "", "SPI3_TX"},
    {"I2C1_RX", "", "", "", "", "I2C1_RX", "I2C1_TX", "I2C1_TX"},
    {"TIM4_CH1", "", "I2S3_EXT_RX", "TIM4_CH2", "I2S2_EXT_TX", "I2S3_EXT_TX", "TIM4_UP",
     "TIM4_CH3"},
    {"I2S3_EXT_RX", "TIM2_UP/TIM2_CH3", "I2C3_RX", "I2S2_EXT_RX", "I2C3_TX", "TIM2_CH1",
     "TIM2_CH2/TIM2_CH4", "TIM2_UP/TIM2_CH4"},
    {"", "", "", "", "", "USART2_RX", "USART2_TX", ""},
    {"", "", "TIM3_CH4/TIM3_UP", "", "TIM3_CH1/TIM3_TRIG", "TIM3_CH2", "", "TIM3_CH3"},
    {"TIM5_CH3/TIM5_UP", "TIM5_CH4/TIM5_TRIG", "TIM5_CH1", "TIM5_CH4/TIM5_TRIG", "TIM5_CH2", "",
     "TIM5_UP", ""},
    {"", "", "I2C2_RX", "I2C2_RX", "", "", "", "I2C2_TX"},
}};

// A request can have more than one place: "USART1_RX" is on channel 4 at streams 2 and 5.
constexpr RequestTable kDma2{{
    {"ADC1", "", "", "", "ADC1", "", "TIM1_CH1/TIM1_CH2/TIM1_CH3", ""},
    {"", "", "", "", "", "", "", ""},
    {"", "", "", "", "", "", "", ""},
    {"SPI1_RX", "", "SPI1_RX", "SPI1_TX", "", "SPI1_TX", "", ""},
    {"SPI4_RX", "SPI4_TX", "USART1_RX", "SDIO", "", "USART1_RX", "SDIO", "USART1_TX"},
    {"", "USART6_RX", "USART6_RX", "SPI4_RX", "SPI4_TX", "", "USART6_TX", "USART6_TX"},
    {"TIM1_TRIG", "TIM1_CH1", "TIM1_CH2", "TIM1_CH1", "TIM1_CH4/TIM1_TRIG/TIM1_COM", "TIM1_UP",
     "TIM1_CH3", ""},
    {"", "", "", "", "", "", "", ""},
}};

}  // namespace

std::string_view dma_request_name(unsigned controller, unsigned stream, unsigned channel) {
  // Any controller number other than 1 selects the second table.
  const RequestTable& table = controller == 1 ? kDma1 : kDma2;
  // The index order is the reverse of the parameter order. An index above 7 throws
  // std::out_of_range, and the returned view points at a string literal, so it stays valid.
  return table.at(channel).at(stream);
}

}  // namespace quarvel::sim
