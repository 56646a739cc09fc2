// The far end of the serial line: a terminal's receiver set to 115200 baud, 8 data bits, no
// parity, 1 stop bit, watching the transmit wire. From the falling edge that starts a frame it
// samples the middle of each of its own bit times: start bit, 8 data bits (LSB first), stop
// bit. A transmitter set to another baud rate or frame therefore yields the bytes such a
// terminal shows.
//
// Receiver choices, as a typical UART behind a terminal makes them:
// - A start bit that is high again at its middle sample was a glitch: hunting resumes.
// - A byte whose stop bit is sampled low (framing error) is still delivered as sampled: a
//   terminal in raw mode passes such bytes on (a break arrives as 0x00).
// - After a good stop bit the next frame starts at the first low level; after a framing error
//   the receiver first waits for the line to go high, then for the next falling edge.
#ifndef QUARVEL_SIM_DEVICES_UART_LINE_H
#define QUARVEL_SIM_DEVICES_UART_LINE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/timeline.h"

namespace quarvel::sim {

class UartLine {
 public:
  static constexpr std::uint32_t kBaud = 115200;

  // The wire carries `level` from `at` on. Calls come in time order; the line idles high.
  void drive(Picoseconds at, bool level);
  // The wire is known up to `until`: deliver every byte whose stop bit is sampled by then.
  void settle(Picoseconds until);
  void add_byte_listener(std::function<void(std::uint8_t byte)> listener);
  // Time from a frame's start edge to the middle of its bit `bit` (0 start, 1-8 data, 9 stop).
  static Picoseconds sample_offset(unsigned bit);

 private:
  bool level_at(Picoseconds t) const;
  std::optional<Picoseconds> find_start(Picoseconds until);
  void forget_before(Picoseconds t);

  std::deque<std::pair<Picoseconds, bool>> transitions_;
  bool level_before_ = true;  // level before the first kept transition
  Picoseconds hunt_from_ = 0;
  bool wait_for_high_ = false;
  std::optional<Picoseconds> frame_start_;
  std::vector<std::function<void(std::uint8_t)>> listeners_;
};

// The terminal's transmitter on the receive wire: it sends each byte typed (or scripted) as a
// 115200 8N1 frame, starting when it is given or, while an earlier frame is still on the wire,
// right after that one's stop bit; and it keeps the wire's levels for the receiver to sample.
class TerminalTransmitter {
 public:
  static constexpr unsigned kFrameBits = 10;  // start, 8 data, stop

  // Queues `byte` from `at` on; returns when its start bit begins. `at` never goes back.
  Picoseconds send(Picoseconds at, std::uint8_t byte);
  bool level_at(Picoseconds t) const;
  // The first change of the wire from high to low at or after `from`, if one is queued.
  std::optional<Picoseconds> falling_edge_from(Picoseconds from) const;
  // No level before `t` will be asked for again.
  void forget_before(Picoseconds t);

 private:
  // Time from a frame's start to the beginning of its bit `bit`.
  static Picoseconds bit_start(unsigned bit);
  void drive(Picoseconds at, bool level);

  std::deque<std::pair<Picoseconds, bool>> transitions_;
  bool level_before_ = true;  // level before the first kept transition
  Picoseconds free_at_ = 0;   // the end of the last frame's stop bit
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_DEVICES_UART_LINE_H
