// A device on an SPI bus outside the chip, seen from the master: each frame the master shifts
// out, the device answers with the frame it shifts back at the same time.
#ifndef QUARVEL_SIM_DEVICES_SPI_DEVICE_H
#define QUARVEL_SIM_DEVICES_SPI_DEVICE_H

#include <cstdint>

namespace quarvel::sim {

class SpiDevice {
 public:
  virtual ~SpiDevice() = default;
  // `bits` is 8 or 16; the value sent and the answer are right-aligned in 16 bits.
  virtual std::uint16_t exchange(std::uint16_t sent, unsigned bits) = 0;
};

// MISO wired to MOSI: every frame comes back as it was sent. For tests.
class SpiLoopback final : public SpiDevice {
 public:
  std::uint16_t exchange(std::uint16_t sent, unsigned) override { return sent; }
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_DEVICES_SPI_DEVICE_H
