// The power controller: the regulator's voltage scale (VOS) and its ready flag, the backup
// domain write protection (DBP). With the PLL off the regulator runs in scale 3 whatever VOS
// says; with the PLL on it runs in the VOS scale, and VOSRDY is set once the PLL has locked.
// HCLK above the scale's maximum (scale 2: 84 MHz, scale 3: 60 MHz) is reported.
// Standby, wake-up, the voltage detector and the backup regulator are not modelled.
#ifndef QUARVEL_SIM_PERIPHERALS_PWR_H
#define QUARVEL_SIM_PERIPHERALS_PWR_H

#include <cstdint>
#include <vector>

#include "core/diagnostics.h"
#include "core/peripheral.h"
#include "core/register_file.h"
#include "peripherals/rcc.h"

namespace quarvel::sim {

class Pwr final : public RegisterPeripheral {
 public:
  Pwr(std::string_view name, Diagnostics& diagnostics, Rcc& rcc);
  Pwr(const Pwr&) = delete;
  Pwr& operator=(const Pwr&) = delete;

  std::string_view name() const override { return regs_.peripheral(); }
  bool read_repeatable(std::uint32_t offset) const override;

  unsigned programmed_scale() const;  // 2 or 3, from VOS
  unsigned active_scale() const;      // the scale the regulator runs in now
  static std::uint32_t max_hclk_hz(unsigned scale);
  void reset() override;

 private:
  std::vector<RegisterSpec> registers();
  void cr_written(std::uint32_t before, std::uint32_t after, std::uint32_t written);
  void check_hclk();

  Diagnostics& diagnostics_;
  Rcc& rcc_;
  RegisterFile regs_;
  std::uint32_t last_hclk_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_PERIPHERALS_PWR_H
