// Which peripheral request reaches each stream and channel of the STM32F401's two DMA
// controllers (RM0368, DMA1 and DMA2 request mapping tables). Only the names are kept here: the
// board description says which of them a model drives.
#ifndef QUARVEL_SIM_PERIPHERALS_DMA_REQUEST_MAP_H
#define QUARVEL_SIM_PERIPHERALS_DMA_REQUEST_MAP_H

#include <string_view>

namespace quarvel::sim {

// "USART2_TX" for DMA1 stream 6 channel 4; empty where the chip connects no request.
// `controller` is 1 or 2, `stream` and `channel` 0 to 7.
std::string_view dma_request_name(unsigned controller, unsigned stream, unsigned channel);

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_PERIPHERALS_DMA_REQUEST_MAP_H
