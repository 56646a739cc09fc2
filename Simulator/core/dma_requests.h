// A model's DMA request outputs, the way InterruptRequests carries its NVIC requests: each is a
// level, high while the model wants a data item moved (USART: TXE with DMAT). Outputs are
// numbered as the model's row in the board description lists its DMA routes; the chip wires
// each to the stream and channel of the DMA controller the route names.
#ifndef QUARVEL_SIM_CORE_DMA_REQUESTS_H
#define QUARVEL_SIM_CORE_DMA_REQUESTS_H

#include "core/interrupt_requests.h"

namespace quarvel::sim {

// The same levels and sink as an interrupt request; a type of its own so that the two are never
// wired to each other's inputs.
class DmaRequests : public InterruptRequests {
 public:
  using InterruptRequests::InterruptRequests;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_DMA_REQUESTS_H
