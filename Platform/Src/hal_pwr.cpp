// Power controller: the main regulator's voltage scale.
#include "stm32f401xe_map.h"

extern "C" {

// VOS can only change while the PLL is off; the new scale applies once the PLL runs.
void pwr_set_voltage_scaling(std::uint32_t scale) {
  modify(pwr().CR, pwr_cr::VOS, (scale << pwr_cr::VOS_POS) & pwr_cr::VOS);
  read_back(pwr().CR);
}

}  // extern "C"
