// A USART's receiver (RM0368, "USART receiver"), working on its USART's registers: while UE and
// RE are set it waits for a falling edge of the receive wire, samples the middle of each of its
// own bit times (BRR, OVER8 and the APB clock when the start edge comes: start bit, 8 or 9 data
// bits, the first stop bit) and, at the stop bit's middle, moves the character to DR and sets
// RXNE. A start bit sampled high again was noise on the line: the receiver hunts on. A stop bit
// sampled low sets FE; with PCE, a parity that does not match PS sets PE (the parity bit stays
// the character's most significant bit). A character complete while RXNE is still set is lost
// and sets ORE. IDLE sets when the wire has stayed high for one frame after a character, once
// per character. Reading DR clears RXNE; reading SR then DR clears PE, FE, NF, ORE and IDLE.
// NF never sets: the terminal's frames are clean. Time moves as one event per character (and
// one per idle line), not per bit.
//
// The wire reaches the receiver only while its RX pin is in its alternate function; a
// character arriving otherwise, or while BRR cannot run the receiver, is reported once and lost.
#ifndef QUARVEL_SIM_PERIPHERALS_USART_RECEIVER_H
#define QUARVEL_SIM_PERIPHERALS_USART_RECEIVER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/diagnostics.h"
#include "core/register_file.h"
#include "core/timeline.h"
#include "devices/uart_line.h"
#include "peripherals/gpio.h"

namespace quarvel::sim {

class UsartReceiver {
 public:
  // `bit_cycles`: the USART's bit time in core cycles, none while BRR cannot run it.
  UsartReceiver(std::string_view name, Timeline& timeline, Diagnostics& diagnostics,
                RegisterFile& regs, std::function<std::optional<Cycles>()> bit_cycles,
                PinConnection rx);
  UsartReceiver(const UsartReceiver&) = delete;
  UsartReceiver& operator=(const UsartReceiver&) = delete;

  // The terminal sends `byte` from `at` on (or from now, if `at` has passed).
  void receive(Picoseconds at, std::uint8_t byte);
  // Register hooks of the USART: its SR and DR reads, and a CR1 write.
  void sr_read(std::uint32_t sr);
  std::uint32_t dr_read(std::uint32_t stored);
  void cr1_written(std::uint32_t before, std::uint32_t after);
  void brr_written() { plan(); }
  void reset();

 private:
  bool enabled() const;
  bool rx_pin_ready() const;
  void plan();
  void cancel();
  void frame_complete(Cycles start, Cycles bit);
  void idle_line();

  std::string_view name_;
  Timeline& timeline_;
  Diagnostics& diagnostics_;
  RegisterFile& regs_;
  std::function<std::optional<Cycles>()> bit_cycles_;
  PinConnection rx_;
  TerminalTransmitter wire_;
  std::optional<Timeline::EventId> event_;
  Picoseconds hunt_from_ = 0;       // the next start bit is looked for from here
  std::optional<Cycles> idle_due_;  // IDLE sets then unless a start bit comes first
  bool error_clear_armed_ = false;  // an SR read saw an error flag or IDLE
  bool pin_fault_reported_ = false;
  bool divider_reported_ = false;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_PERIPHERALS_USART_RECEIVER_H
