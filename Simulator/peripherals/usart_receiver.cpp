/*
 * Turns the waveform held in wire_ into changes of SR and DR in the owning USART's register file.
 * New bytes and CR1 or BRR writes lead to plan(), which replaces the pending event with one worked
 * out from the present registers and wire. When it fires, frame_complete() reads the whole
 * character back from the wire, or idle_line() checks for silence, and both plan again. hunt_from_
 * carries the search position from one character to the next, and idle_due_ the idle check still
 * owed.
 */
#include "peripherals/usart_receiver.h"

#include <algorithm>
#include <bit>
#include <string>
#include <utility>

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kSr = 0x00;
constexpr std::uint32_t kDr = 0x04;
constexpr std::uint32_t kCr1 = 0x0C;
// SR
constexpr std::uint32_t kPe = 1U << 0;
constexpr std::uint32_t kFe = 1U << 1;
constexpr std::uint32_t kNf = 1U << 2;
constexpr std::uint32_t kOre = 1U << 3;
constexpr std::uint32_t kIdle = 1U << 4;
constexpr std::uint32_t kRxne = 1U << 5;
// RXNE is left out because a DR read clears it without an SR read before it.
constexpr std::uint32_t kClearedBySrThenDr = kPe | kFe | kNf | kOre | kIdle;
// CR1
constexpr std::uint32_t kRe = 1U << 2;
constexpr std::uint32_t kPs = 1U << 9;
constexpr std::uint32_t kPce = 1U << 10;
constexpr std::uint32_t kM = 1U << 12;
constexpr std::uint32_t kUe = 1U << 13;

}  // namespace

UsartReceiver::UsartReceiver(std::string_view name, Timeline& timeline, Diagnostics& diagnostics,
                             RegisterFile& regs, std::function<std::optional<Cycles>()> bit_cycles,
                             PinConnection rx)
    : name_(name),
      timeline_(timeline),
      diagnostics_(diagnostics),
      regs_(regs),
      bit_cycles_(std::move(bit_cycles)),
      rx_(rx) {}

void UsartReceiver::receive(Picoseconds at, std::uint8_t byte) {
  wire_.send(std::max(at, timeline_.time_ps()), byte);
  plan();
}

// Assigned, not accumulated: an SR read that shows none of these flags disarms an earlier one.
void UsartReceiver::sr_read(std::uint32_t sr) {
  error_clear_armed_ = (sr & kClearedBySrThenDr) != 0;
}

// Uses up the arming, so flags raised later need another SR read before a DR read clears them.
std::uint32_t UsartReceiver::dr_read(std::uint32_t stored) {
  regs_.clear_bits(kSr, kRxne | (error_clear_armed_ ? kClearedBySrThenDr : 0U));
  error_clear_armed_ = false;
  return stored;
}

void UsartReceiver::cr1_written(std::uint32_t before, std::uint32_t after) {
  const auto on = [](std::uint32_t cr1) { return (cr1 & (kUe | kRe)) == (kUe | kRe); };
  if (on(after) && !on(before)) {
    hunt_from_ = timeline_.time_ps();  // what the wire carried before is not seen
    idle_due_.reset();
  }
  // Needed on other CR1 writes too: clearing UE or RE must drop the pending event, and M moves the
  // stop bit.
  plan();
}

// Schedules nothing itself; the receiver stays idle until a hook or a new byte calls plan().
// Moving hunt_from_ to now passes over edges already on the wire.
void UsartReceiver::reset() {
  cancel();
  hunt_from_ = timeline_.time_ps();
  idle_due_.reset();
  error_clear_armed_ = false;
  pin_fault_reported_ = false;
  divider_reported_ = false;
}

bool UsartReceiver::enabled() const {
  return regs_.bits_set(kCr1, kUe | kRe);
}

bool UsartReceiver::rx_pin_ready() const {
  return rx_.port.mode(rx_.pin) == Gpio::Mode::Alternate &&
         rx_.port.alternate(rx_.pin) == rx_.alternate;
}

void UsartReceiver::cancel() {
  if (event_) {
    timeline_.cancel(*event_);
  }
  event_.reset();
}

// One event ahead: the next character's stop-bit sample, or the idle line if it comes first.
void UsartReceiver::plan() {
  cancel();
  if (!enabled()) {
    return;
  }
  const std::optional<Cycles> bit = bit_cycles_();
  const std::optional<Picoseconds> edge = wire_.falling_edge_from(hunt_from_);
  const Cycles now = timeline_.now();
  if (!bit) {
    // Without a bit time there is no sample point to compute, so the report is the one event
    // possible here. It runs a cycle after the edge, which puts the new hunt_from_ past that edge.
    if (edge && !divider_reported_) {
      // A frame that starts while BRR cannot run the receiver is lost: said so just after.
      event_ = timeline_.schedule_at(std::max(timeline_.cycle_at_ps(*edge), now) + 1, [this] {
        event_.reset();
        diagnostics_.report(name_,
                            "BRR sets USARTDIV below 1 while the receiver is on; the "
                            "bytes the terminal sends are not received");
        divider_reported_ = true;
        hunt_from_ = timeline_.time_ps();  // that frame is gone
      });
    }
    return;
  }
  const std::optional<Cycles> start =
      edge ? std::optional(std::max(timeline_.cycle_at_ps(*edge), now)) : std::nullopt;
  // On a tie the idle line goes first; idle_line() then plans again and finds the same start edge.
  if (idle_due_ && (!start || *start >= *idle_due_)) {
    event_ = timeline_.schedule_at(std::max(*idle_due_, now), [this] {
      event_.reset();
      idle_line();
    });
    return;
  }
  if (!start) {
    return;
  }
  idle_due_.reset();
  const Cycles data_bits = regs_.bits_set(kCr1, kM) ? 9 : 8;
  // With 8 data bits and a bit of 100 cycles this is start + 9 * 100 + 50 = start + 950, the
  // middle of the stop bit.
  event_ = timeline_.schedule_at(*start + (data_bits + 1) * *bit + *bit / 2,
                                 [this, from = *start, b = *bit] {
                                   // The id is spent once the event runs, so it is dropped before
                                   // plan() can try to cancel it.
                                   event_.reset();
                                   frame_complete(from, b);
                                 });
}

void UsartReceiver::frame_complete(Cycles start, Cycles bit) {
  // Bit 0 is the start bit, 1 to data_bits the data, and data_bits + 1 the stop bit. These times
  // are already past, so the wire's history may be forgotten only after sampling.
  const auto sample = [&](unsigned k) {
    return wire_.level_at(timeline_.time_ps_at(start + k * bit + bit / 2));
  };
  const std::uint32_t cr1 = regs_.get(kCr1);
  const unsigned data_bits = (cr1 & kM) != 0 ? 9U : 8U;
  hunt_from_ = timeline_.time_ps();
  if (!rx_pin_ready()) {
    if (!pin_fault_reported_) {
      diagnostics_.report(name_, pin_name(rx_) + " is not in alternate function " +
                                     std::to_string(rx_.alternate) + " (" + std::string(name_) +
                                     "_RX); the bytes the terminal sends do not reach the "
                                     "receiver");
      pin_fault_reported_ = true;
    }
    wire_.forget_before(hunt_from_);
    plan();
    return;
  }
  pin_fault_reported_ = false;
  if (sample(0)) {  // high again at the middle of the start bit: noise, not a start
    hunt_from_ = timeline_.time_ps_at(start + bit / 2);
    plan();
    return;
  }
  std::uint32_t data = 0;
  // Least significant bit first: 0x41 arrives as 1, 0, 0, 0, 0, 0, 1, 0.
  for (unsigned b = 0; b < data_bits; ++b) {
    data |= (sample(b + 1) ? 1U : 0U) << b;
  }
  // On an overrun DR keeps the older character, and FE and PE are not evaluated for the lost one.
  if (regs_.bits_set(kSr, kRxne)) {
    regs_.set_bits(kSr, kOre);  // the character in the shift register is lost
  } else {
    std::uint32_t flags = kRxne;
    if (!sample(data_bits + 1)) {
      flags |= kFe;
    }
    // Even parity (PS clear) makes the count of ones, parity bit included, even.
    const bool odd_ones = (std::popcount(data) & 1) != 0;
    // 0x41 has two ones, so odd_ones is false: it passes with PS clear and sets PE with PS set.
    if ((cr1 & kPce) != 0 && odd_ones != ((cr1 & kPs) != 0)) {
      flags |= kPe;
    }
    // DR is filled before RXNE rises, so that whatever reacts to the flag finds the new character.
    regs_.set(kDr, data);
    regs_.set_bits(kSr, flags);
  }
  // With 8 data bits of 100 cycles: 50 to the end of the stop bit plus 10 * 100, so 1050 cycles
  // from now.
  idle_due_ = timeline_.now() + bit / 2 + (data_bits + 2) * bit;  // a frame after the stop bit
  wire_.forget_before(hunt_from_);
  plan();
}

void UsartReceiver::idle_line() {
  idle_due_.reset();
  if (wire_.level_at(timeline_.time_ps())) {
    regs_.set_bits(kSr, kIdle);
  }
  plan();
}

}  // namespace quarvel::sim
