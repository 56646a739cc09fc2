// The Unicorn engine opened as a Cortex-M4F, with typed access to its registers. Owns the engine.
#ifndef QUARVEL_SIM_CORE_UNICORN_H
#define QUARVEL_SIM_CORE_UNICORN_H

#include <unicorn/unicorn.h>

#include <cstdint>
#include <string_view>

namespace quarvel::sim {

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
