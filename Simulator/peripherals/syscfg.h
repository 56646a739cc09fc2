// The system configuration controller: which port feeds each external-interrupt line
// (EXTICR1-4), the memory remap, the ADC supply option and the I/O compensation cell. Only the
// boot mapping (main flash at 0) exists on the board: selecting another one is reported. The
// compensation cell reports ready as soon as it is powered (its start-up time is not modelled).
#ifndef QUARVEL_SIM_PERIPHERALS_SYSCFG_H
#define QUARVEL_SIM_PERIPHERALS_SYSCFG_H

#include <cstdint>
#include <vector>

#include "core/diagnostics.h"
#include "core/peripheral.h"
#include "core/register_file.h"

namespace quarvel::sim {

class Syscfg final : public RegisterPeripheral {
 public:
  Syscfg(std::string_view name, Diagnostics& diagnostics);
  Syscfg(const Syscfg&) = delete;
  Syscfg& operator=(const Syscfg&) = delete;

  std::string_view name() const override { return regs_.peripheral(); }

  unsigned exti_port(int line) const;  // 0 = A ... 7 = H; lines 0-15
  void reset() override { regs_.reset(); }

 private:
  std::vector<RegisterSpec> registers();

  Diagnostics& diagnostics_;
  RegisterFile regs_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_PERIPHERALS_SYSCFG_H
