/*
 * Moves SPI frames as whole values: a DR write fills tx_buffer_, try_shift() hands it to the
 * shifter and schedules one event a frame later, and frame_done() exchanges it with the device,
 * stores the answer and tries the next frame. Status bits live in the register file, whose change
 * listener update_requests() derives the interrupt and DMA lines from SR and CR2, so the other
 * methods only set or clear bits. The two armed flags carry the clearing of OVR and MODF from one
 * register access to the next.
 */
#include "peripherals/spi.h"

#include <string>

#include "core/hex.h"

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kCr1 = 0x00, kCr2 = 0x04, kSr = 0x08, kDr = 0x0C;
// CR1
constexpr std::uint32_t kMstr = 1U << 2, kSpe = 1U << 6, kSsi = 1U << 8, kSsm = 1U << 9,
                        kDff = 1U << 11;
constexpr unsigned kBrShift = 3;
// CR2
constexpr std::uint32_t kRxdmaen = 1U << 0, kTxdmaen = 1U << 1, kSsoe = 1U << 2, kErrie = 1U << 5,
                        kRxneie = 1U << 6, kTxeie = 1U << 7;
// SR
constexpr std::uint32_t kRxne = 1U << 0, kTxe = 1U << 1, kCrcerr = 1U << 4, kModf = 1U << 5,
                        kOvr = 1U << 6, kBsy = 1U << 7;

}  // namespace

Spi::Spi(std::string_view name, Timeline& timeline, Diagnostics& diagnostics,
         const ClockTree& clocks, Bus bus, unsigned rx_routes, unsigned tx_routes)
    : RegisterPeripheral(regs_),
      timeline_(timeline),
      diagnostics_(diagnostics),
      clocks_(clocks),
      bus_(bus),
      rx_routes_(rx_routes),
      regs_(name, registers(), diagnostics),
      dma_requests_(rx_routes + tx_routes) {
  regs_.set_change_listener([this] { update_requests(); });
}

// Called while regs_ is still being constructed: it may build handlers that use regs_ later, but
// must not read regs_ itself.
std::vector<RegisterSpec> Spi::registers() {
  const auto sr_read = [this](std::uint32_t stored) {
    if (ovr_clear_armed_) {
      regs_.clear_bits(kSr, kOvr);
      ovr_clear_armed_ = false;
    }
    // Set anew by each SR read, so a read that finds MODF clear also disarms it.
    modf_clear_armed_ = (stored & kModf) != 0;
    return stored;
  };
  const auto dr_read = [this](std::uint32_t stored) {
    // Sampled on each DR read: one made with OVR clear disarms the sequence again.
    ovr_clear_armed_ = regs_.bits_set(kSr, kOvr);
    regs_.clear_bits(kSr, kRxne);
    return stored;
  };
  return {
      {.offset = kCr1,
       .name = "CR1",
       .writable = 0xFFFFU,
       .on_write = [this](std::uint32_t before, std::uint32_t after,
                          std::uint32_t) { cr1_written(before, after); },
       .unmodelled = {{1U << 10, "RXONLY", "receive-only mode"},
                      {1U << 13, "CRCEN", "CRC calculation"},
                      {1U << 15, "BIDIMODE", "bidirectional one-line mode"}}},
      {.offset = kCr2,
       .name = "CR2",
       .writable = 0xF7U,
       .unmodelled = {{1U << 4, "FRF", "the TI frame format"}}},
      {.offset = kSr,
       .name = "SR",
       .reset = kTxe,
       .write_zero_clears = kCrcerr,
       .on_read = sr_read},
      {.offset = kDr,
       .name = "DR",
       .on_read = dr_read,
       .on_write = [this](std::uint32_t, std::uint32_t,
                          std::uint32_t written) { dr_written(written); }},
      {.offset = 0x10, .name = "CRCPR", .reset = 7, .writable = 0xFFFFU},
      {.offset = 0x14, .name = "RXCRCR"},
      {.offset = 0x18, .name = "TXCRCR"},
      {.offset = 0x1C,
       .name = "I2SCFGR",
       .writable = 0x0FBFU,
       .unmodelled = {{1U << 11, "I2SMOD", "I2S mode"}}},
      {.offset = 0x20, .name = "I2SPR", .reset = 2, .writable = 0x3FFU},
  };
}

// SR's read only arms the clearing of OVR and MODF: the same each time until they change.
bool Spi::read_repeatable(std::uint32_t offset) const {
  return ((offset & ~3U) == kSr && !ovr_clear_armed_) || regs_.plain_read(offset);
}

void Spi::reset() {
  // Left in place, the event would finish a frame that the reset has abandoned.
  if (frame_) {
    timeline_.cancel(*frame_);
  }
  frame_.reset();
  regs_.reset();
  tx_buffer_.reset();
  shifting_ = false;
  ovr_clear_armed_ = false;
  modf_clear_armed_ = false;
  no_device_reported_ = false;
}

Cycles Spi::frame_cycles() const {
  const std::uint32_t cr1 = regs_.get(kCr1);
  const Cycles bits = (cr1 & kDff) != 0 ? 16 : 8;
  // BR 2 gives 2 << 2 = 8 PCLK cycles a bit; an 8-bit frame then takes 64 PCLK cycles, or 128 core
  // cycles at two core cycles per PCLK.
  const Cycles divider = Cycles{2} << ((cr1 >> kBrShift) & 0x7U);
  const Cycles per_pclk =
      bus_ == Bus::Apb2 ? clocks_.core_cycles_per_pclk2() : clocks_.core_cycles_per_pclk1();
  return bits * divider * per_pclk;
}

void Spi::cr1_written(std::uint32_t before, std::uint32_t after) {
  // Runs before the new value is judged, so the same write can clear an old mode fault and raise a
  // new one.
  if (modf_clear_armed_) {
    modf_clear_armed_ = false;
    regs_.clear_bits(kSr, kModf);
  }
  const bool enabled = (after & kSpe) != 0;
  if (enabled && (before & kSpe) == 0) {
    if ((after & kMstr) == 0) {
      diagnostics_.report(name(),
                          "SPE set with MSTR clear: slave mode is not modelled; no "
                          "frame moves");
    } else if ((after & kSsm) == 0 && !regs_.bits_set(kCr2, kSsoe)) {
      diagnostics_.report(name(),
                          "master with SSM and SSOE clear: the NSS pin as input is not "
                          "modelled; NSS is taken as high");
    }
  }
  // CR1 0x244 (SSM, SPE, MSTR) matches; 0x344, with SSI added, does not.
  if (enabled && (after & (kMstr | kSsm | kSsi)) == (kMstr | kSsm)) {
    // NSS low by software in master mode: a mode fault.
    regs_.set(kCr1, after & ~(kMstr | kSpe));
    regs_.set_bits(kSr, kModf);
    return;
  }
  try_shift();
}

void Spi::dr_written(std::uint32_t written) {
  if (tx_buffer_) {
    diagnostics_.report(name(), "DR written while TXE is clear; frame " + hex(*tx_buffer_, 4) +
                                    " still waiting is overwritten and lost (wait for TXE)");
  }
  tx_buffer_ = static_cast<std::uint16_t>(written & 0xFFFFU);
  regs_.clear_bits(kSr, kTxe);
  // If the shifter is idle and enabled, it takes the frame here and TXE is set again within the
  // same write.
  try_shift();
}

void Spi::try_shift() {
  if (shifting_ || !tx_buffer_ || !regs_.bits_set(kCr1, kSpe | kMstr)) {
    return;
  }
  const unsigned bits = regs_.bits_set(kCr1, kDff) ? 16U : 8U;
  const std::uint16_t sent =
      static_cast<std::uint16_t>(bits == 16 ? *tx_buffer_ : (*tx_buffer_ & 0xFFU));
  tx_buffer_.reset();
  shifting_ = true;
  regs_.set_bits(kSr, kTxe | kBsy);
  // The frame's value, width and duration are fixed here, so a later change of DFF or BR affects
  // only the frames that follow.
  frame_ = timeline_.schedule_in(frame_cycles(), [this, sent, bits] {
    frame_.reset();
    frame_done(sent, bits);
  });
}

void Spi::frame_done(std::uint16_t sent, unsigned bits) {
  shifting_ = false;
  std::uint16_t answer = 0;
  // The exchange comes before the overrun test: the device sees the frame even when its answer is
  // lost.
  if (device_ != nullptr) {
    answer = device_->exchange(sent, bits);
  } else if (!no_device_reported_) {
    no_device_reported_ = true;
    diagnostics_.report(name(), "a frame was sent with no device on the bus; MISO reads 0");
  }
  if (regs_.bits_set(kSr, kRxne)) {
    regs_.set_bits(kSr, kOvr);  // the frame received is lost
  } else {
    regs_.set(kDr, answer);
    regs_.set_bits(kSr, kRxne);
  }
  // Must precede the BSY test, or BSY would drop between back-to-back frames.
  try_shift();
  if (!shifting_) {
    regs_.clear_bits(kSr, kBsy);
  }
}

void Spi::update_requests() {
  const std::uint32_t sr = regs_.get(kSr);
  const std::uint32_t cr2 = regs_.get(kCr2);
  requests_.drive(0, ((sr & kTxe) != 0 && (cr2 & kTxeie) != 0) ||
                         ((sr & kRxne) != 0 && (cr2 & kRxneie) != 0) ||
                         ((sr & (kOvr | kModf | kCrcerr)) != 0 && (cr2 & kErrie) != 0));
  const bool rx = (sr & kRxne) != 0 && (cr2 & kRxdmaen) != 0;
  const bool tx = (sr & kTxe) != 0 && (cr2 & kTxdmaen) != 0;
  // With two RX routes and one TX route, outputs 0 and 1 follow RXNE and output 2 follows TXE.
  for (unsigned output = 0; output < dma_requests_.outputs(); ++output) {
    dma_requests_.drive(output, output < rx_routes_ ? rx : tx);
  }
}

}  // namespace quarvel::sim
