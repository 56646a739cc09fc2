// The embedded-flash interface: ACR (wait states, prefetch, caches: what the core's flash read
// path then costs, core/flash_accelerator.h), the key-protected control registers, and the check
// that the wait states suit HCLK. The supply is 3.3 V (2.7-3.6 V
// range): 0 wait states up to 30 MHz, 1 up to 60 MHz, 2 up to 84 MHz. Too few wait states,
// when the clock goes up or LATENCY goes down, is reported as a firmware error (on the chip the
// core would read wrong instructions). Programming and erasing flash are not modelled: starting
// either is reported.
#ifndef QUARVEL_SIM_PERIPHERALS_FLASH_INTERFACE_H
#define QUARVEL_SIM_PERIPHERALS_FLASH_INTERFACE_H

#include <cstdint>
#include <vector>

#include "core/diagnostics.h"
#include "core/flash_accelerator.h"
#include "core/peripheral.h"
#include "core/register_file.h"
#include "peripherals/rcc.h"

namespace quarvel::sim {

class FlashInterface final : public RegisterPeripheral {
 public:
  FlashInterface(std::string_view name, Diagnostics& diagnostics, Rcc& rcc);
  FlashInterface(const FlashInterface&) = delete;
  FlashInterface& operator=(const FlashInterface&) = delete;

  std::string_view name() const override { return regs_.peripheral(); }
  bool read_repeatable(std::uint32_t offset) const override;

  void reset() override;
  unsigned latency() const;  // ACR.LATENCY, wait states
  // The read path that ACR configures from now on (the core's); none: ACR only stores.
  void connect(FlashAccelerator& accelerator);
  // Fewest wait states that HCLK allows at 2.7-3.6 V.
  static unsigned required_wait_states(std::uint32_t hclk_hz);

  // One of the two key-protected locks (FLASH_CR, FLASH_OPTCR). A wrong key locks it until reset.
  struct KeyLock {
    std::uint32_t key1;
    std::uint32_t key2;
    unsigned step = 0;
    bool locked_out = false;
    bool accept(std::uint32_t key);  // true when this key completes the unlock sequence
  };

 private:
  std::vector<RegisterSpec> registers();
  void acr_written(std::uint32_t before, std::uint32_t after, std::uint32_t written);
  void key_written(KeyLock& lock, const char* reg, std::uint32_t target, std::uint32_t lock_bit,
                   std::uint32_t key);
  void locked_register_written(const char* reg, std::uint32_t offset, std::uint32_t lock_bit,
                               std::uint32_t start_bit, const char* operation, std::uint32_t before,
                               std::uint32_t after, std::uint32_t written);
  void check_latency();
  void configure_accelerator() const;

  Diagnostics& diagnostics_;
  Rcc& rcc_;
  RegisterFile regs_;
  KeyLock cr_lock_;
  KeyLock optcr_lock_;
  std::uint32_t last_hclk_;
  FlashAccelerator* accelerator_ = nullptr;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_PERIPHERALS_FLASH_INTERFACE_H
