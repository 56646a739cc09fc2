// The CRC calculation unit (RM0368, "CRC calculation unit"): each 32-bit word written to DR is
// taken into the CRC-32 of polynomial 0x04C11DB7, most significant bit first, and DR reads the
// result; CR.RESET sets DR back to 0xFFFFFFFF; IDR is 8 bits of free storage that CR.RESET
// leaves alone. The unit takes words: a write of DR narrower than 32 bits is reported and
// taken as the word the bus lanes give (the bytes not written as 0). The calculation's 4 AHB
// cycles are not added to a read of DR that follows a write at once.
#ifndef QUARVEL_SIM_PERIPHERALS_CRC_H
#define QUARVEL_SIM_PERIPHERALS_CRC_H

#include <cstdint>
#include <vector>

#include "core/diagnostics.h"
#include "core/peripheral.h"
#include "core/register_file.h"

namespace quarvel::sim {

class Crc final : public Peripheral {
 public:
  static constexpr std::uint32_t kPolynomial = 0x04C11DB7U;

  Crc(std::string_view name, Diagnostics& diagnostics);
  Crc(const Crc&) = delete;
  Crc& operator=(const Crc&) = delete;

  std::string_view name() const override { return regs_.peripheral(); }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  std::uint32_t peek(std::uint32_t offset, unsigned size) const override;
  bool read_repeatable(std::uint32_t offset) const override { return regs_.plain_read(offset); }
  void reset() override { regs_.reset(); }
  // `crc` after taking in `word`.
  static std::uint32_t step(std::uint32_t crc, std::uint32_t word);

 private:
  std::vector<RegisterSpec> registers();

  Diagnostics& diagnostics_;
  RegisterFile regs_;
  bool narrow_reported_ = false;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_PERIPHERALS_CRC_H
