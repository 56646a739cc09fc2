/*
 * Models a CRC unit as a small register file whose DR holds the running remainder. A write to DR
 * reaches a callback that folds the word into the value DR held before and stores the result back,
 * so a read needs no calculation.
 */
#include "peripherals/crc.h"

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kDr = 0x00;
constexpr std::uint32_t kIdr = 0x04;
constexpr std::uint32_t kCr = 0x08;
constexpr std::uint32_t kReset = 1U << 0;
constexpr std::uint32_t kInitial = 0xFFFFFFFFU;

}  // namespace

Crc::Crc(std::string_view name, Diagnostics& diagnostics)
    : diagnostics_(diagnostics), regs_(name, registers(), diagnostics) {}

// A set bit leaving at the top brings the polynomial in. From crc 0 and word 1, 31 plain shifts
// move the bit to position 31 and the last pass gives 0x04C11DB7.
std::uint32_t Crc::step(std::uint32_t crc, std::uint32_t word) {
  crc ^= word;
  for (int bit = 0; bit < 32; ++bit) {
    crc = (crc & 0x80000000U) != 0 ? (crc << 1) ^ kPolynomial : crc << 1;
  }
  return crc;
}

std::vector<RegisterSpec> Crc::registers() {
  return {
      {.offset = kDr,
       .name = "DR",
       .reset = kInitial,
       .on_write = [this](std::uint32_t before, std::uint32_t,
                          std::uint32_t written) { regs_.set(kDr, step(before, written)); }},
      {.offset = kIdr, .name = "IDR", .writable = 0xFFU},
      {.offset = kCr,
       .name = "CR",
       .on_write =
           [this](std::uint32_t, std::uint32_t, std::uint32_t written) {
             if ((written & kReset) != 0) {
               regs_.set(kDr, kInitial);
             }
           }},
  };
}

std::uint32_t Crc::read(std::uint32_t offset, unsigned size) {
  return regs_.read(offset, size);
}

void Crc::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  // Masking the offset also catches byte and halfword writes inside DR. The flag outlives reset(),
  // so each object reports this once.
  if ((offset & ~3U) == kDr && size != 4 && !narrow_reported_) {
    narrow_reported_ = true;
    diagnostics_.report(name(), "DR written " + std::to_string(size * 8) +
                                    " bits wide; the CRC unit takes 32-bit words, so the word "
                                    "with the other bytes 0 is taken in");
  }
  regs_.write(offset, value, size);
}

std::uint32_t Crc::peek(std::uint32_t offset, unsigned size) const {
  return regs_.peek(offset, size);
}

}  // namespace quarvel::sim
