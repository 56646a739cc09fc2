// A USART. Transmit side: the character time follows BRR, OVER8 and the APB1 clock with the
// configured frame (start bit, 8 or 9 data bits with parity in the last when enabled, 0.5, 1,
// 1.5 or 2 stop bits). Writing DR puts a byte in the transmit data register (TXE clear); the
// shift register takes it as soon as it is free (TXE set); TC sets at the end of a frame when
// no byte is waiting. TC is cleared by an SR read (seeing TC) followed by a DR write, or by
// writing 0 to it. Enabling the transmitter (TE and UE set) first sends one idle frame.
//
// The frame reaches the wire only while the TX pin is in its alternate function; the wire is
// decoded as a terminal at 115200 8N1 sees it (UartLine). Receive side: the terminal's bytes
// (receive()) come as 115200 8N1 frames on the RX pin, sampled by the USART's own bit time
// (UsartReceiver: RXNE, ORE, IDLE, FE, PE, 8 or 9 data bits, parity).
// The interrupt request (one output) is high while a status flag and its enable are both set:
// TXE/TXEIE, TC/TCIE, RXNE or ORE/RXNEIE, IDLE/IDLEIE, PE/PEIE, LBD/LBDIE, CTS/CTSIE, and with
// DMAR the error flags/EIE. The DMA request for transmission (one output) is high while TXE and
// CR3.DMAT are both set: each byte the DMA writes to DR is taken as one the firmware writes, so TC
// sets after the last frame once the DMA has nothing more to write.
// A frame is timed with the clocks in force when it starts.
#ifndef QUARVEL_SIM_PERIPHERALS_USART_H
#define QUARVEL_SIM_PERIPHERALS_USART_H

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/clock_tree.h"
#include "core/diagnostics.h"
#include "core/peripheral.h"
#include "core/register_file.h"
#include "core/timeline.h"
#include "devices/uart_line.h"
#include "peripherals/gpio.h"
#include "peripherals/usart_receiver.h"

namespace quarvel::sim {

class Usart final : public RegisterPeripheral {
 public:
  // `tx`, `rx`: the pins the frames leave and arrive on.
  Usart(std::string_view name, Timeline& timeline, Diagnostics& diagnostics,
        const ClockTree& clocks, PinConnection tx, PinConnection rx);
  Usart(const Usart&) = delete;
  Usart& operator=(const Usart&) = delete;

  std::string_view name() const override { return regs_.peripheral(); }
  bool read_repeatable(std::uint32_t offset) const override;

  // Each byte as a terminal set to 115200 8N1 decodes the line (garbled if misconfigured).
  void add_byte_listener(std::function<void(std::uint8_t byte)> listener);
  // The terminal sends `byte` from `at` on (from now if `at` has passed), at 115200 8N1.
  void receive(Picoseconds at, std::uint8_t byte) { receiver_.receive(at, byte); }
  void set_stalled(bool on);  // the shift register takes no byte (TXE stays clear) while on
  // Bit time in core cycles from BRR, OVER8 and the APB1 clock; none while USARTDIV is below 1.
  std::optional<Cycles> bit_cycles() const;
  void reset() override;
  InterruptRequests* interrupt_requests() override { return &requests_; }
  DmaRequests* dma_requests() override { return &dma_requests_; }

 private:
  std::vector<RegisterSpec> registers();
  void cr1_written(std::uint32_t before, std::uint32_t after, std::uint32_t written);
  void dr_written(std::uint32_t written);
  void report_change_in_frame(const char* what, std::uint32_t before, std::uint32_t after,
                              std::uint32_t mask);
  void check_divider();
  bool transmitter_enabled() const;
  void try_handoff();
  void update_request();
  void start_frame(std::optional<std::uint16_t> data, Cycles bit);
  void drive_frame(std::uint16_t data, Cycles bit, unsigned data_bits);
  void end_frame();
  bool tx_pin_ready() const;

  Timeline& timeline_;
  Diagnostics& diagnostics_;
  const ClockTree& clocks_;
  PinConnection tx_;
  RegisterFile regs_;
  UsartReceiver receiver_;
  UartLine line_;
  std::optional<std::uint16_t> tdr_;
  bool shifting_ = false;
  bool idle_frame_due_ = false;
  bool stalled_ = false;
  bool tc_clear_armed_ = false;
  bool pin_fault_reported_ = false;
  std::optional<Timeline::EventId> frame_event_;
  InterruptRequests requests_{1};
  DmaRequests dma_requests_{1};
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_PERIPHERALS_USART_H
