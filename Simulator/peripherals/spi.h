// An SPI block of the STM32F401 in SPI mode, as master (RM0368 section 20): SPI1 to SPI4.
//
// Modelled: full-duplex master transfers of 8- or 16-bit frames (DFF), the baud rate PCLK /
// 2^(BR+1) on the instance's APB clock, the transmit buffer and shift register (TXE clears on a
// DR write and sets as the shifter takes the frame; BSY is set while frames shift and clears
// after the last with nothing waiting), RXNE at each frame's end with the device's answer
// (cleared by a DR read), OVR when a frame ends with RXNE still set (the new frame is lost;
// cleared by a DR read then an SR read), MODF when a master has NSS low by software (SSM set, SSI
// clear: MSTR and SPE clear; cleared by an SR read then a CR1 write), the interrupt (TXE/TXEIE,
// RXNE/RXNEIE, OVR or MODF with ERRIE) and the DMA requests (TXE with TXDMAEN, RXNE with RXDMAEN,
// one output per route of the row: RX routes first). The frame goes to the attached device as a
// value (devices/spi_device.h); CPOL, CPHA and LSBFIRST are stored, and the device takes the
// value as the master shifts it. A frame with no device attached reads 0 and is reported once.
// The pins' alternate functions are not checked.
//
// Reported at first use, not modelled: slave mode (SPE with MSTR clear), the one-line modes
// (BIDIMODE, RXONLY), CRC (CRCEN), the TI frame format (FRF), I2S (I2SMOD), the NSS pin as input
// (SSM and SSOE both clear in master mode: NSS is taken as high).
#ifndef QUARVEL_SIM_PERIPHERALS_SPI_H
#define QUARVEL_SIM_PERIPHERALS_SPI_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/clock_tree.h"
#include "core/diagnostics.h"
#include "core/peripheral.h"
#include "core/register_file.h"
#include "core/timeline.h"
#include "devices/spi_device.h"

namespace quarvel::sim {

class Spi final : public RegisterPeripheral {
 public:
  // `bus`: APB1 or APB2, whose clock shifts the frames. `rx_routes` and `tx_routes`: how many
  // DMA request outputs carry each request (the row's routes, RX first).
  Spi(std::string_view name, Timeline& timeline, Diagnostics& diagnostics, const ClockTree& clocks,
      Bus bus, unsigned rx_routes, unsigned tx_routes);
  Spi(const Spi&) = delete;
  Spi& operator=(const Spi&) = delete;

  std::string_view name() const override { return regs_.peripheral(); }
  bool read_repeatable(std::uint32_t offset) const override;
  void reset() override;
  InterruptRequests* interrupt_requests() override { return &requests_; }
  DmaRequests* dma_requests() override { return &dma_requests_; }

  void attach(SpiDevice& device) { device_ = &device; }
  // Core cycles one frame takes with the present settings.
  Cycles frame_cycles() const;

 private:
  std::vector<RegisterSpec> registers();
  void cr1_written(std::uint32_t before, std::uint32_t after);
  void dr_written(std::uint32_t written);
  void try_shift();
  void frame_done(std::uint16_t sent, unsigned bits);
  void update_requests();

  Timeline& timeline_;
  Diagnostics& diagnostics_;
  const ClockTree& clocks_;
  Bus bus_;
  unsigned rx_routes_;
  RegisterFile regs_;
  SpiDevice* device_ = nullptr;
  std::optional<std::uint16_t> tx_buffer_;
  bool shifting_ = false;
  bool ovr_clear_armed_ = false;   // DR read with OVR set: the next SR read clears it
  bool modf_clear_armed_ = false;  // SR read with MODF set: the next CR1 write clears it
  bool no_device_reported_ = false;
  std::optional<Timeline::EventId> frame_;
  InterruptRequests requests_{1};
  DmaRequests dma_requests_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_PERIPHERALS_SPI_H
