/*
 * Simulates a software-started converter as a chain of timeline events, one for each conversion. A
 * CR2 write with SWSTART enters start_sequence(), convert() schedules the end of one rank, and
 * conversion_done() stores the result and schedules the next rank, wraps round in continuous mode
 * or lets the chain end. At most one event is pending, held in conversion_, and it has to be
 * cancelled before another chain starts. Register flags together with data_waiting_ determine the
 * interrupt and DMA outputs, which update_requests() recomputes from scratch.
 */
#include "peripherals/adc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kSr = 0x00, kCr1 = 0x04, kCr2 = 0x08, kSmpr1 = 0x0C, kSmpr2 = 0x10,
                        kHtr = 0x24, kLtr = 0x28, kSqr1 = 0x2C, kSqr2 = 0x30, kSqr3 = 0x34,
                        kJsqr = 0x38, kDr = 0x4C, kCsr = 0x300, kCcr = 0x304;
// SR
constexpr std::uint32_t kAwd = 1U << 0, kEoc = 1U << 1, kJeoc = 1U << 2, kStrt = 1U << 4,
                        kOvr = 1U << 5;
// CR1
constexpr std::uint32_t kEocie = 1U << 5, kAwdie = 1U << 6, kJeocie = 1U << 7, kScan = 1U << 8,
                        kOvrie = 1U << 26;
constexpr unsigned kResShift = 24;
// CR2
constexpr std::uint32_t kAdon = 1U << 0, kCont = 1U << 1, kDma = 1U << 8, kEocs = 1U << 10,
                        kAlign = 1U << 11, kSwstart = 1U << 30;
// CCR
constexpr unsigned kAdcpreShift = 16;
constexpr std::uint32_t kVbate = 1U << 22, kTsvrefe = 1U << 23;

// Indexed by the three-bit sampling field of a channel in SMPR1 or SMPR2, so the order must follow
// the field's encoding.
constexpr std::array<unsigned, 8> kSamplingClocks{3, 15, 28, 56, 84, 112, 144, 480};
// Indexed by CR1.RES. The same number serves as the width of the result and as the ADC clocks
// added after sampling.
constexpr std::array<unsigned, 4> kResolutionBits{12, 10, 8, 6};
constexpr std::uint32_t kMaxAdcClockHz = 36'000'000;  // datasheet, VDDA 2.4 to 3.6 V

// Typical figures of the STM32F401xE datasheet, and the NUCLEO's VBAT tied to VDD.
constexpr double kVrefintVolts = 1.21;
constexpr double kTemperatureSensorVolts = 0.76;  // V25
constexpr double kVbatVolts = 3.3;
constexpr unsigned kVbatDivider = 4;
constexpr unsigned kVrefintChannel = 17, kSensorChannel = 18, kUnconnectedChannel = 16;

}  // namespace

Adc::Adc(std::string_view name, Timeline& timeline, Diagnostics& diagnostics,
         const ClockTree& clocks)
    : RegisterPeripheral(regs_),
      timeline_(timeline),
      diagnostics_(diagnostics),
      clocks_(clocks),
      regs_(name, registers(), diagnostics) {
  // Installed in the body because update_requests() drives requests_ and dma_requests_, which are
  // constructed after regs_.
  regs_.set_change_listener([this] { update_requests(); });
}

// Runs while regs_ is still being constructed, so the handlers only capture `this` here and must
// not touch a register until the table is in use.
std::vector<RegisterSpec> Adc::registers() {
  const auto dr_read = [this](std::uint32_t stored) {
    // data_waiting_ is not a register bit, and EOC may be clear in the middle of a scan, so the
    // DMA request is lowered by the explicit update below rather than left to a register change.
    data_waiting_ = false;
    regs_.clear_bits(kSr, kEoc);
    update_requests();
    return stored;
  };
  // CSR keeps no value of its own: a read mirrors the low six bits of SR and, unlike a read of DR,
  // clears nothing.
  const auto csr_read = [this](std::uint32_t) { return regs_.get(kSr) & 0x3FU; };
  std::vector<RegisterSpec> rows{
      {.offset = kSr, .name = "SR", .write_zero_clears = 0x3FU},
      {.offset = kCr1,
       .name = "CR1",
       .writable = 0x07C0FFFFU,
       .unmodelled = {{1U << 10, "JAUTO", "automatic injected group conversion"},
                      {1U << 11, "DISCEN", "discontinuous mode on the regular group"},
                      {1U << 12, "JDISCEN", "discontinuous mode on the injected group"},
                      {1U << 22, "JAWDEN", "the analog watchdog on the injected group"},
                      {1U << 23, "AWDEN", "the analog watchdog on the regular group"}}},
      {.offset = kCr2,
       .name = "CR2",
       .writable = 0x7F7F0F03U,
       .on_write = [this](std::uint32_t before, std::uint32_t after,
                          std::uint32_t) { cr2_written(before, after); },
       .unmodelled = {{0x3U << 20, "JEXTEN", "external triggers of the injected group"},
                      {1U << 22, "JSWSTART", "conversion of the injected group"},
                      {0x3U << 28, "EXTEN", "external triggers of the regular group"}}},
      {.offset = kSmpr1, .name = "SMPR1", .writable = 0x07FFFFFFU},
      {.offset = kSmpr2, .name = "SMPR2", .writable = 0x3FFFFFFFU},
      {.offset = kHtr, .name = "HTR", .reset = 0xFFFU, .writable = 0xFFFU},
      {.offset = kLtr, .name = "LTR", .writable = 0xFFFU},
      {.offset = kSqr1, .name = "SQR1", .writable = 0x00FFFFFFU},
      {.offset = kSqr2, .name = "SQR2", .writable = 0x3FFFFFFFU},
      {.offset = kSqr3, .name = "SQR3", .writable = 0x3FFFFFFFU},
      {.offset = kJsqr, .name = "JSQR", .writable = 0x003FFFFFU},
      {.offset = kDr, .name = "DR", .on_read = dr_read},
      {.offset = kCsr, .name = "CSR", .on_read = csr_read},
      {.offset = kCcr, .name = "CCR", .writable = 0x00C30000U},
  };
  for (std::uint32_t offset : {0x14U, 0x18U, 0x1CU, 0x20U}) {  // JOFR1-4
    rows.push_back({.offset = offset, .name = "JOFR", .writable = 0xFFFU});
  }
  // Nothing in the model fills these, as the injected group is never converted.
  for (std::uint32_t offset : {0x3CU, 0x40U, 0x44U, 0x48U}) {  // JDR1-4
    rows.push_back({.offset = offset, .name = "JDR"});
  }
  return rows;
}

// The pending event goes first, so no conversion from before the reset can land in the fresh
// registers. The input voltages are kept, since they belong to the board and not to the
// peripheral.
void Adc::reset() {
  if (conversion_) {
    timeline_.cancel(*conversion_);
  }
  conversion_.reset();
  data_waiting_ = false;
  clock_reported_ = false;
  regs_.reset();
}

void Adc::cr2_written(std::uint32_t before, std::uint32_t after) {
  if ((after & kAdon) == 0) {
    // Only the change from on to off stops a conversion; the result already in DR and its flags
    // stay.
    if ((before & kAdon) != 0) {
      stop();
    }
    if ((after & kSwstart) != 0) {
      diagnostics_.report(name(),
                          "SWSTART set while ADON is clear: no conversion starts (set "
                          "ADON first)");
      regs_.clear_bits(kCr2, kSwstart);
    }
    return;
  }
  // ADON and SWSTART may arrive in the same write, which starts the sequence at once.
  if ((after & kSwstart) != 0) {
    regs_.clear_bits(kCr2, kSwstart);  // cleared by hardware as the conversion starts
    start_sequence();
  }
}

void Adc::start_sequence() {
  // A start during a running sequence abandons the conversion in progress and begins again at rank
  // 0. EOC and OVR are not cleared here, so with DMA or EOCS set, an EOC left over makes the first
  // conversion end as an overrun.
  if (conversion_) {
    timeline_.cancel(*conversion_);
    conversion_.reset();
  }
  check_clock();
  regs_.set_bits(kSr, kStrt);
  convert(0);
}

void Adc::stop() {
  if (conversion_) {
    timeline_.cancel(*conversion_);
  }
  conversion_.reset();
}

void Adc::check_clock() {
  const std::uint32_t prescaler = 2U * (((regs_.get(kCcr) >> kAdcpreShift) & 0x3U) + 1U);
  // With PCLK2 at 84 MHz, ADCPRE 0 gives 42 MHz and is reported, while ADCPRE 1 gives 21 MHz and
  // passes. The flag limits the report to one per reset.
  if (clock_reported_ || clocks_.pclk2_hz() / prescaler <= kMaxAdcClockHz) {
    return;
  }
  clock_reported_ = true;
  diagnostics_.report(name(), "ADCCLK is " + std::to_string(clocks_.pclk2_hz() / prescaler) +
                                  " Hz, above the datasheet's 36 MHz (raise CCR.ADCPRE); "
                                  "conversions are timed at that clock all the same");
}

Cycles Adc::conversion_cycles(unsigned channel) const {
  const std::uint32_t smpr = channel < 10 ? regs_.get(kSmpr2) : regs_.get(kSmpr1);
  const unsigned field = channel < 10 ? channel : channel - 10;
  const unsigned sampling = kSamplingClocks[(smpr >> (3 * field)) & 0x7U];
  const std::uint32_t prescaler = 2U * (((regs_.get(kCcr) >> kAdcpreShift) & 0x3U) + 1U);
  // For example, 84 sampling clocks at 12 bits make 96 ADC clocks; with ADCPRE 1 that is 384 PCLK2
  // cycles, then scaled to core cycles.
  return Cycles{sampling + resolution_bits()} * prescaler * clocks_.core_cycles_per_pclk2();
}

unsigned Adc::resolution_bits() const {
  return kResolutionBits[(regs_.get(kCr1) >> kResShift) & 0x3U];
}

// SQ1..SQ6 in SQR3, SQ7..SQ12 in SQR2, SQ13..SQ16 in SQR1, five bits each.
unsigned Adc::channel_at(unsigned rank) const {
  // Ranks count from 0, so SQ7 is rank 6 and sits in the lowest field of SQR2.
  const std::uint32_t sqr = rank < 6    ? regs_.get(kSqr3)
                            : rank < 12 ? regs_.get(kSqr2)
                                        : regs_.get(kSqr1);
  return (sqr >> (5 * (rank % 6))) & 0x1FU;
}

unsigned Adc::sequence_length() const {
  // The length field holds one less than the count: 0 means one conversion and 15 means sixteen.
  return regs_.bits_set(kCr1, kScan) ? ((regs_.get(kSqr1) >> 20) & 0xFU) + 1U : 1U;
}

void Adc::convert(unsigned rank) {
  // The duration is fixed here, but channel, resolution, alignment and sequence length are read
  // again when the event fires, so a register write in between affects the result and not its
  // timing.
  conversion_ = timeline_.schedule_in(conversion_cycles(channel_at(rank)), [this, rank] {
    // The event has fired, so its id is dropped before conversion_done() may store a new one.
    conversion_.reset();
    conversion_done(rank);
  });
}

void Adc::conversion_done(unsigned rank) {
  const std::uint32_t cr2 = regs_.get(kCr2);
  const bool overrun_detected = (cr2 & (kDma | kEocs)) != 0;
  // On an overrun the new result is discarded: DR keeps the unread value, and no further rank is
  // scheduled.
  if (overrun_detected && regs_.bits_set(kSr, kEoc)) {
    regs_.set_bits(kSr, kOvr);  // the sequence stops until software starts it again
    return;
  }
  const unsigned bits = resolution_bits();
  const std::uint32_t value = code(input_volts(channel_at(rank)));
  // Six-bit results are aligned within a byte, the others within 16 bits: 0x3F becomes 0xFC, while
  // a 12-bit 0x800 becomes 0x8000.
  const unsigned left_shift = bits == 6 ? 2U : 16U - bits;
  data_waiting_ = true;
  regs_.set(kDr, (cr2 & kAlign) != 0 ? value << left_shift : value);
  const bool last = rank + 1 >= sequence_length();
  if ((cr2 & kEocs) != 0 || last) {
    regs_.set_bits(kSr, kEoc);
  }
  // Needed even when EOC did not change, because data_waiting_ alone can raise the DMA request in
  // mid-sequence.
  update_requests();
  if (!last) {
    convert(rank + 1);
  } else if ((cr2 & kCont) != 0) {
    convert(0);
  }
}

double Adc::input_volts(unsigned channel) {
  const std::uint32_t ccr = regs_.get(kCcr);
  if (channel < inputs_.volts.size()) {
    return inputs_.volts[channel];
  }
  if (channel == kVrefintChannel && (ccr & kTsvrefe) != 0) {
    return kVrefintVolts;
  }
  // VBATE is tested before TSVREFE because both sources share channel 18, and VBAT wins when both
  // are enabled.
  if (channel == kSensorChannel && (ccr & kVbate) != 0) {
    return kVbatVolts / kVbatDivider;
  }
  if (channel == kSensorChannel && (ccr & kTsvrefe) != 0) {
    return kTemperatureSensorVolts;
  }
  diagnostics_.report(
      name(), "channel " + std::to_string(channel) +
                  (channel == kUnconnectedChannel
                       ? " is not connected on the STM32F401 (its temperature sensor is channel "
                         "18); it reads 0 V"
                   : channel > kSensorChannel ? " does not exist; it reads 0 V"
                                              : " is converted while its source is off (set "
                                                "CCR.TSVREFE, or VBATE for VBAT); it reads 0 V"));
  return 0.0;
}

std::uint32_t Adc::code(double volts) const {
  const double full_scale = std::ldexp(1.0, static_cast<int>(resolution_bits()));
  const double ideal = std::floor(volts / kVrefPlusVolts * full_scale);
  // At 12 bits, 1.21 V gives 1501.87 and so 1501, while a full 3.3 V would give 4096 and is held
  // at 4095.
  return static_cast<std::uint32_t>(std::min(ideal, full_scale - 1.0));
}

void Adc::update_requests() {
  const std::uint32_t sr = regs_.get(kSr);
  const std::uint32_t cr1 = regs_.get(kCr1);
  requests_.drive(0, ((sr & kEoc) != 0 && (cr1 & kEocie) != 0) ||
                         ((sr & kOvr) != 0 && (cr1 & kOvrie) != 0) ||
                         ((sr & kJeoc) != 0 && (cr1 & kJeocie) != 0) ||
                         ((sr & kAwd) != 0 && (cr1 & kAwdie) != 0));
  // An overrun withholds the DMA request even while data waits, until OVR is cleared.
  const bool dma = data_waiting_ && regs_.bits_set(kCr2, kDma) && (sr & kOvr) == 0;
  dma_requests_.drive(0, dma);
  dma_requests_.drive(1, dma);
}

}  // namespace quarvel::sim
