#include "core/unicorn.h"

#include <stdexcept>
#include <string>

namespace quarvel::sim {

UnicornCore::UnicornCore() {
  // UC_MODE_MCLASS would ignore the model request and give a Cortex-M33.
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &engine_), "open the Unicorn engine");
  const uc_err model = uc_ctl_set_cpu_model(engine_, UC_CPU_ARM_CORTEX_M4);
  if (model != UC_ERR_OK) {
    uc_close(engine_);
    check(model, "select the Cortex-M4 model");
  }
}

UnicornCore::~UnicornCore() {
  uc_close(engine_);
}

std::uint32_t UnicornCore::reg(uc_arm_reg id) const {
  std::uint32_t value = 0;
  uc_reg_read(engine_, id, &value);
  return value;
}

void UnicornCore::set_reg(uc_arm_reg id, std::uint32_t value) {
  uc_reg_write(engine_, id, &value);
}

void UnicornCore::check(uc_err err, std::string_view what) {
  if (err == UC_ERR_OK) {
    return;
  }
  throw std::runtime_error("cannot " + std::string(what) + " (" + uc_strerror(err) +
                           "): check that Unicorn 2.1 or later is installed");
}

}  // namespace quarvel::sim
