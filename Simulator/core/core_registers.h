// The processor's registers as the core names them to its users (the debugger, fault reports):
// r0-r12, SP, LR, PC, then the special registers, then the FP registers s0-s31.
#ifndef QUARVEL_SIM_CORE_CORE_REGISTERS_H
#define QUARVEL_SIM_CORE_CORE_REGISTERS_H

#include <cstdint>

namespace quarvel::sim {

enum class CoreRegister : std::uint8_t {
  R0 = 0,  // r1-r12 follow (core_register(n))
  Sp = 13,
  Lr = 14,
  Pc = 15,
  Xpsr,
  Msp,
  Psp,
  Primask,
  Basepri,
  Faultmask,
  Control,
  Fpscr,
  S0,  // s1-s31 follow (fp_register(n))
};
constexpr int kFpRegisterCount = 32;

// rN, N from 0 to 15.
constexpr CoreRegister core_register(unsigned n) {
  return static_cast<CoreRegister>(n);
}
// sN, N from 0 to 31.
constexpr CoreRegister fp_register(unsigned n) {
  return static_cast<CoreRegister>(static_cast<unsigned>(CoreRegister::S0) + n);
}

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_CORE_REGISTERS_H
