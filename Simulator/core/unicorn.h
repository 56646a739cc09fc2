// The Unicorn engine opened as a Cortex-M4F, with typed access to its registers. Owns the engine.
#ifndef QUARVEL_SIM_CORE_UNICORN_H
#define QUARVEL_SIM_CORE_UNICORN_H

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace quarvel::sim {

// The engine's ids of the core registers by number: r0-r12, SP (13), LR (14), PC (15).
inline constexpr std::array<uc_arm_reg, 16> kCoreRegisterIds = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

class UnicornCore {
 public:
  UnicornCore();  // throws std::runtime_error when the engine cannot be opened
  ~UnicornCore();
  UnicornCore(const UnicornCore&) = delete;
  UnicornCore& operator=(const UnicornCore&) = delete;

  uc_engine* engine() const { return engine_; }

  std::uint32_t reg(uc_arm_reg id) const;
  void set_reg(uc_arm_reg id, std::uint32_t value);

  // Throws std::runtime_error naming `what` when `err` is not UC_ERR_OK.
  static void check(uc_err err, std::string_view what);

 private:
  uc_engine* engine_ = nullptr;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_UNICORN_H
