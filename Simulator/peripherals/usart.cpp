/*
 * Models a USART's registers and transmitter, and hands reception to receiver_. A DR write parks
 * its data in tdr_; try_handoff moves it on once no frame is running, and start_frame puts the
 * frame's levels on line_ and schedules end_frame, which tries the next handoff. Consecutive bytes
 * therefore chain through the timeline with no polling. The state shared along this path is tdr_,
 * shifting_ and the TXE and TC flags, and the interrupt and DMA requests are derived from the
 * registers.
 */
#include "peripherals/usart.h"

#include <array>
#include <bit>
#include <functional>
#include <string>

#include "core/hex.h"

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kSr = 0x00;
constexpr std::uint32_t kDr = 0x04;
constexpr std::uint32_t kBrr = 0x08;
constexpr std::uint32_t kCr1 = 0x0C;
constexpr std::uint32_t kCr2 = 0x10;
constexpr std::uint32_t kCr3 = 0x14;

// SR
constexpr std::uint32_t kTc = 1U << 6;
constexpr std::uint32_t kTxe = 1U << 7;
constexpr std::uint32_t kSrRcW0 = 0x360U;  // RXNE, TC, LBD, CTS
// CR1
constexpr std::uint32_t kTe = 1U << 3;
constexpr std::uint32_t kPs = 1U << 9;
constexpr std::uint32_t kPce = 1U << 10;
constexpr std::uint32_t kM = 1U << 12;
constexpr std::uint32_t kUe = 1U << 13;
constexpr std::uint32_t kOver8 = 1U << 15;
// CR2
constexpr unsigned kStopShift = 12;
constexpr std::uint32_t kStopMask = 0x3U << kStopShift;
// Stop bits in half bits for STOP = 1, 0.5, 2, 1.5.
constexpr std::array<unsigned, 4> kStopHalfBits{2, 1, 4, 3};

}  // namespace

// receiver_ is built from regs_.peripheral(), so regs_ has to be declared ahead of it in the
// class. It gets the bit time as a callback, which works out the value from BRR, OVER8 and the
// clocks at each call.
Usart::Usart(std::string_view name, Timeline& timeline, Diagnostics& diagnostics,
             const ClockTree& clocks, PinConnection tx, PinConnection rx)
    : RegisterPeripheral(regs_),
      timeline_(timeline),
      diagnostics_(diagnostics),
      clocks_(clocks),
      tx_(tx),
      regs_(name, registers(), diagnostics),
      receiver_(
          regs_.peripheral(), timeline, diagnostics, regs_, [this] { return bit_cycles(); }, rx) {
  // The request lines are recomputed through this listener, so code that sets or clears a flag
  // does not call update_request itself.
  regs_.set_change_listener([this] { update_request(); });
}

// The USART's one interrupt request: a status flag with its enable.
void Usart::update_request() {
  constexpr std::uint32_t kCr3Eie = 1U << 0, kCr3Dmar = 1U << 6, kCr3Ctsie = 1U << 10;
  constexpr std::uint32_t kCr2Lbdie = 1U << 6;
  constexpr std::uint32_t kPe = 1U << 0, kFeNfOre = 0xEU, kOre = 1U << 3, kIdle = 1U << 4,
                          kRxne = 1U << 5, kLbd = 1U << 8, kCts = 1U << 9;
  // ORE can raise the interrupt by two routes: with RXNEIE alone, or along with FE and NF when EIE
  // and DMAR are both set.
  const std::uint32_t sr = regs_.get(kSr);
  const std::uint32_t cr1 = regs_.get(kCr1);
  const std::uint32_t cr2 = regs_.get(kCr2);
  const std::uint32_t cr3 = regs_.get(kCr3);
  // CR1's enables sit at the flags' own bit positions for TXE, TC, RXNE and IDLE; PEIE is bit 8.
  const bool status =
      (sr & cr1 & (kTxe | kTc | kRxne | kIdle)) != 0 || ((sr & kOre) != 0 && (cr1 & kRxne) != 0) ||
      ((sr & kPe) != 0 && (cr1 & (1U << 8)) != 0) || ((sr & kLbd) != 0 && (cr2 & kCr2Lbdie) != 0) ||
      ((sr & kCts) != 0 && (cr3 & kCr3Ctsie) != 0) ||
      ((sr & kFeNfOre) != 0 && (cr3 & kCr3Eie) != 0 && (cr3 & kCr3Dmar) != 0);
  requests_.drive(0, status);
  constexpr std::uint32_t kCr3Dmat = 1U << 7;
  // The DMA request follows the level of TXE, so a DR write that clears TXE also withdraws it.
  dma_requests_.drive(0, (sr & kTxe) != 0 && (cr3 & kCr3Dmat) != 0);
}

std::vector<RegisterSpec> Usart::registers() {
  // TC is cleared in two steps: an SR read that sees it set arms the clear, and the next accepted
  // DR write performs it. An SR read that finds TC clear disarms it again.
  const auto sr_read = [this](std::uint32_t stored) {
    tc_clear_armed_ = (stored & kTc) != 0;
    receiver_.sr_read(stored);
    return stored;
  };
  // Builds a write handler for one register. The handler keeps the `what` pointer and not a copy
  // of the text, so pass a string literal.
  const auto in_frame = [this](const char* what, std::uint32_t mask) {
    return [this, what, mask](std::uint32_t before, std::uint32_t after, std::uint32_t) {
      report_change_in_frame(what, before, after, mask);
    };
  };
  // DR is two registers at one address: reads are answered by receiver_ and writes go to tdr_, so
  // this handler takes the value written, not the stored one.
  const auto dr_write = [this](std::uint32_t, std::uint32_t, std::uint32_t written) {
    dr_written(written);
  };
  return {
      {.offset = kSr,
       .name = "SR",
       .reset = kTxe | kTc,
       .write_zero_clears = kSrRcW0,
       .on_read = sr_read},
      {.offset = kDr,
       .name = "DR",
       .on_read = [this](std::uint32_t stored) { return receiver_.dr_read(stored); },
       .on_write = dr_write},
      {.offset = kBrr,
       .name = "BRR",
       .writable = 0xFFFFU,
       .on_write =
           [this, frame = in_frame("BRR", 0xFFFFU)](std::uint32_t before, std::uint32_t after,
                                                    std::uint32_t written) {
             frame(before, after, written);
             receiver_.brr_written();
           }},
      {.offset = kCr1,
       .name = "CR1",
       .writable = 0xBFFFU,
       .on_write = std::bind_front(&Usart::cr1_written, this),
       .unmodelled = {{1U << 0, "SBK", "send break"},
                      {1U << 1, "RWU", "receiver mute mode"},
                      {1U << 11, "WAKE", "receiver wake-up method"}}},
      {.offset = kCr2,
       .name = "CR2",
       .writable = 0x7F6FU,
       .on_write = in_frame("CR2.STOP", kStopMask),
       .unmodelled = {{1U << 11, "CLKEN", "synchronous clock output"},
                      {1U << 14, "LINEN", "LIN mode"}}},
      {.offset = kCr3,
       .name = "CR3",
       .writable = 0x0FFFU,
       .unmodelled = {{1U << 1, "IREN", "IrDA mode"},
                      {1U << 3, "HDSEL", "half-duplex mode"},
                      {1U << 5, "SCEN", "smartcard mode"},
                      {1U << 6, "DMAR", "DMA requests for reception"},
                      {1U << 8, "RTSE", "RTS flow control"},
                      {1U << 9, "CTSE", "CTS flow control"}}},
      {.offset = 0x18,
       .name = "GTPR",
       .writable = 0xFFFFU,
       .unmodelled = {{0xFFFFU, "PSC/GT", "IrDA and smartcard prescaler and guard time"}}},
  };
}

// SR's read only notes whether TC and the receiver's error flags were set (for their clear by a
// following DR access): the same note each time.
bool Usart::read_repeatable(std::uint32_t offset) const {
  return (offset & ~3U) == kSr || regs_.plain_read(offset);
}

void Usart::add_byte_listener(std::function<void(std::uint8_t)> listener) {
  line_.add_byte_listener(std::move(listener));
}

// A stall holds back only the next frame; one already being sent runs to its end. Releasing the
// stall sends whatever was waiting.
void Usart::set_stalled(bool on) {
  stalled_ = on;
  try_handoff();
}

// Gives the bit time in core cycles, or none when the mantissa is 0, which keeps try_handoff from
// starting a frame. BRR 0x8B gives 139 APB1 clocks per bit. With OVER8, BRR 0x85 gives 8 * 8 + 5 =
// 69; bit 3 is masked out there.
std::optional<Cycles> Usart::bit_cycles() const {
  const std::uint32_t brr = regs_.get(kBrr);
  const std::uint32_t mantissa = brr >> 4;
  if (mantissa == 0) {
    return std::nullopt;
  }
  // APB1 clocks per bit: 16 x USARTDIV (the BRR value) or, with OVER8, 8 x USARTDIV.
  const std::uint32_t pclk_per_bit =
      regs_.bits_set(kCr1, kOver8) ? mantissa * 8U + (brr & 0x7U) : brr;
  return Cycles{pclk_per_bit} * clocks_.core_cycles_per_pclk1();
}

// The pending frame end is cancelled first, or it would later run end_frame on the reset state.
// stalled_ is left as set_stalled last put it.
void Usart::reset() {
  if (frame_event_) {
    timeline_.cancel(*frame_event_);
  }
  frame_event_.reset();
  regs_.reset();
  receiver_.reset();
  tdr_.reset();
  shifting_ = false;
  idle_frame_due_ = false;
  tc_clear_armed_ = false;
  pin_fault_reported_ = false;
}

void Usart::cr1_written(std::uint32_t before, std::uint32_t after, std::uint32_t) {
  report_change_in_frame("CR1 frame format (M, PCE, PS, OVER8)", before, after,
                         kM | kPce | kPs | kOver8);
  // Both UE and TE are needed, so the idle frame falls due when the second of them is set, in
  // whichever order firmware sets them.
  const auto enabled = [](std::uint32_t cr1) { return (cr1 & (kUe | kTe)) == (kUe | kTe); };
  // Enabling the transmitter sends an idle frame before the first byte.
  if (enabled(after) && !enabled(before)) {
    idle_frame_due_ = true;
  }
  receiver_.cr1_written(before, after);
  // Enabling may release the idle frame or a byte already waiting in tdr_. Disabling only blocks
  // the next handoff and does not cancel the frame in progress.
  try_handoff();
}

void Usart::dr_written(std::uint32_t written) {
  const auto data = static_cast<std::uint16_t>(written & 0x1FFU);
  if (!regs_.bits_set(kCr1, kUe)) {
    diagnostics_.report(name(), "DR written while the USART is disabled (UE clear); byte " +
                                    hex(data, 2) + " is lost");
    return;
  }
  // tdr_ is full exactly while TXE is clear, so this test stands for the flag. The report names
  // the old byte, since the new one takes its place.
  if (tdr_) {
    diagnostics_.report(name(), "DR written while TXE is clear; byte " + hex(*tdr_, 2) +
                                    " still waiting is overwritten and lost (wait for TXE)");
  }
  if (tc_clear_armed_) {
    regs_.clear_bits(kSr, kTc);
  }
  // Each accepted write uses up the arming, so clearing TC again takes a fresh SR read.
  tc_clear_armed_ = false;
  tdr_ = data;
  // TXE must be cleared before try_handoff: with the transmitter free, the handoff empties tdr_ at
  // once and sets TXE again. The other order would leave TXE clear with nothing waiting.
  regs_.clear_bits(kSr, kTxe);
  check_divider();
  try_handoff();
}

void Usart::report_change_in_frame(const char* what, std::uint32_t before, std::uint32_t after,
                                   std::uint32_t mask) {
  // Only bits that differ within the mask count, so rewriting the same settings during a frame is
  // not reported.
  if (!shifting_ || ((before ^ after) & mask) == 0) {
    return;
  }
  diagnostics_.report(name(), std::string(what) +
                                  " changed while a frame is being sent; wait for TC before "
                                  "changing the line settings");
}

void Usart::check_divider() {
  const std::uint32_t brr = regs_.get(kBrr);
  if ((brr >> 4) == 0) {
    diagnostics_.report(
        name(), "BRR " + hex(brr, 2) + " sets USARTDIV below 1; the transmitter cannot run");
    return;
  }
  if (regs_.bits_set(kCr1, kOver8) && (brr & 0x8U) != 0) {
    diagnostics_.report(name(), "BRR bit 3 must be kept clear with OVER8 set; it is ignored");
  }
}

bool Usart::transmitter_enabled() const {
  return regs_.bits_set(kCr1, kUe | kTe);
}

bool Usart::tx_pin_ready() const {
  return tx_.port.mode(tx_.pin) == Gpio::Mode::Alternate &&
         tx_.port.alternate(tx_.pin) == tx_.alternate;
}

// The one gate to the shifter. It does nothing unless a frame can start now, so it may be called
// after any change that could unblock sending.
void Usart::try_handoff() {
  if (shifting_ || stalled_ || !transmitter_enabled()) {
    return;
  }
  // The bit time is taken once per frame, so a later BRR or clock change does not alter the length
  // of the frame already scheduled.
  const std::optional<Cycles> bit = bit_cycles();
  if (!bit) {
    return;
  }
  // The idle frame goes ahead of a waiting byte, which stays in tdr_ with TXE clear until
  // end_frame calls back here.
  if (idle_frame_due_) {
    idle_frame_due_ = false;
    start_frame(std::nullopt, *bit);
    return;
  }
  if (!tdr_) {
    return;
  }
  const std::uint16_t data = *tdr_;
  tdr_.reset();
  regs_.set_bits(kSr, kTxe);
  start_frame(data, *bit);
}

// Without data this is an idle frame: it takes the same time but drives nothing. A frame whose pin
// is not set up also takes its full time, so TXE and TC behave as usual.
void Usart::start_frame(std::optional<std::uint16_t> data, Cycles bit) {
  const unsigned data_bits = regs_.bits_set(kCr1, kM) ? 9U : 8U;
  const unsigned stop_half_bits = kStopHalfBits[(regs_.get(kCr2) & kStopMask) >> kStopShift];
  // Counted in half bits so that 0.5 and 1.5 stop bits stay whole numbers. Start, 8 data bits and
  // 1.5 stop bits make 2 + 16 + 3 = 21; at 139 cycles per bit that is 21 * 139 / 2 = 1459 cycles,
  // rounded down.
  const Cycles half_bits = 2U + 2U * data_bits + stop_half_bits;
  if (data) {
    if (tx_pin_ready()) {
      drive_frame(*data, bit, data_bits);
      // A frame that reaches the pin rearms the report, so each spell of wrong pin setup is
      // reported once and not for every byte.
      pin_fault_reported_ = false;
    } else if (!pin_fault_reported_) {
      diagnostics_.report(name(), pin_name(tx_) + " is not in alternate function " +
                                      std::to_string(tx_.alternate) + " (" + std::string(name()) +
                                      "_TX); the bytes sent do not reach the line");
      pin_fault_reported_ = true;
    }
  }
  shifting_ = true;
  frame_event_ = timeline_.schedule_in(half_bits * bit / 2U, [this] {
    // Cleared before end_frame, because that may start the next frame and store its event here.
    // Clearing afterwards would lose that event, and reset() could not cancel it.
    frame_event_.reset();
    end_frame();
  });
}

void Usart::drive_frame(std::uint16_t data, Cycles bit, unsigned data_bits) {
  const std::uint32_t cr1 = regs_.get(kCr1);
  std::uint32_t word = data & ((1U << data_bits) - 1U);
  if ((cr1 & kPce) != 0) {
    // The last data bit carries the parity: even makes the count of ones even.
    const unsigned parity_bit = data_bits - 1U;
    // The parity bit replaces the top data bit and does not lengthen the frame. With 8 data bits,
    // 0x43 has three ones in its low seven, so even parity sends 0xC3 and odd parity 0x43.
    word &= (1U << parity_bit) - 1U;
    const bool odd_ones = (std::popcount(word) & 1) != 0;
    const bool parity = (cr1 & kPs) != 0 ? !odd_ones : odd_ones;
    if (parity) {
      word |= 1U << parity_bit;
    }
  }
  // The whole frame is put on the line now, with future times: low for the start bit, then the
  // data from the lowest bit up, then high for the stop. At 139 cycles per bit with 8 data bits,
  // bit 0 begins at 139 and the stop at 9 * 139 = 1251.
  const Cycles start = timeline_.now();
  line_.drive(timeline_.time_ps_at(start), false);
  for (unsigned i = 0; i < data_bits; ++i) {
    line_.drive(timeline_.time_ps_at(start + (i + 1U) * bit), ((word >> i) & 1U) != 0);
  }
  line_.drive(timeline_.time_ps_at(start + (data_bits + 1U) * bit), true);
}

void Usart::end_frame() {
  // This must come before try_handoff, which returns at once while shifting_ is set.
  shifting_ = false;
  try_handoff();
  // TC is set only when no frame followed and no byte waits. Back-to-back bytes therefore raise it
  // once, after the last, and a byte held by a stall keeps it clear.
  if (!shifting_ && !tdr_) {
    regs_.set_bits(kSr, kTc);
  }
  // Bytes the terminal has complete by now, and later the one it may still be sampling.
  line_.settle(timeline_.time_ps());
  // This event is not kept in frame_event_, so reset() does not cancel it; it only settles the
  // line.
  timeline_.schedule_in(timeline_.cycles_for_ps(UartLine::sample_offset(10)),
                        [this] { line_.settle(timeline_.time_ps()); });
}

}  // namespace quarvel::sim
