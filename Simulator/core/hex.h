// Addresses, register values and bytes in messages: "0x0800019C", "0x1C" (upper-case digits,
// at least `digits` of them); and the value of one hexadecimal digit as text gives it.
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

// 0 to 15 for '0'-'9', 'a'-'f' and 'A'-'F'; -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_HEX_H
