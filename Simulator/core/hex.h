// Addresses, register values and bytes in messages: "0x0800019C", "0x1C" (upper-case digits,
// at least `digits` of them).
#ifndef QUARVEL_SIM_CORE_HEX_H
#define QUARVEL_SIM_CORE_HEX_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace quarvel::sim {

inline std::string hex(std::uint64_t value, int digits = 8) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_HEX_H
