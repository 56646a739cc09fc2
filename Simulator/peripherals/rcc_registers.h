// RCC's register offsets from its base, as the reference manual's register map gives them: the
// clock model decodes them, and the board description names its clock gates (the ...ENR
// registers) and reset bits (the ...RSTR registers) by them.
#ifndef QUARVEL_SIM_PERIPHERALS_RCC_REGISTERS_H
#define QUARVEL_SIM_PERIPHERALS_RCC_REGISTERS_H

#include <cstdint>

namespace quarvel::sim::rcc {

inline constexpr std::uint32_t kCr = 0x00;
inline constexpr std::uint32_t kPllcfgr = 0x04;
inline constexpr std::uint32_t kCfgr = 0x08;
inline constexpr std::uint32_t kCir = 0x0C;
inline constexpr std::uint32_t kAhb1rstr = 0x10;
inline constexpr std::uint32_t kAhb2rstr = 0x14;
inline constexpr std::uint32_t kApb1rstr = 0x20;
inline constexpr std::uint32_t kApb2rstr = 0x24;
inline constexpr std::uint32_t kAhb1enr = 0x30;
inline constexpr std::uint32_t kAhb2enr = 0x34;
inline constexpr std::uint32_t kApb1enr = 0x40;
inline constexpr std::uint32_t kApb2enr = 0x44;
inline constexpr std::uint32_t kAhb1lpenr = 0x50;
inline constexpr std::uint32_t kAhb2lpenr = 0x54;
inline constexpr std::uint32_t kApb1lpenr = 0x60;
inline constexpr std::uint32_t kApb2lpenr = 0x64;
inline constexpr std::uint32_t kBdcr = 0x70;
inline constexpr std::uint32_t kCsr = 0x74;
inline constexpr std::uint32_t kSscgr = 0x80;
inline constexpr std::uint32_t kPlli2scfgr = 0x84;
inline constexpr std::uint32_t kDckcfgr = 0x8C;

}  // namespace quarvel::sim::rcc

#endif  // QUARVEL_SIM_PERIPHERALS_RCC_REGISTERS_H
