// Addresses and register values in firmware-error messages: 0x%08X.
#ifndef QUARVEL_SIM_CPU_HEX_H
#define QUARVEL_SIM_CPU_HEX_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace quarvel::sim {

inline std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CPU_HEX_H
