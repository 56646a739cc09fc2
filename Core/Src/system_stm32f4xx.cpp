// Early processor set-up and the clock bookkeeping that the platform's clock functions read.
#include <cstdint>

#include "stm32f4xx_hal.h"

namespace {
// Coprocessor access control register of the Cortex-M4 system control block; CP10 and CP11
// (bits 20 to 23) at full access make the single-precision FPU usable.
constexpr std::uintptr_t cpacr_address = 0xE000ED88U;
constexpr std::uint32_t cpacr_cp10_cp11_full_access = 0xFU << 20;
}  // namespace

// The clock tree stays at its reset state (HSI, 16 MHz) until the board's clock set-up.
std::uint32_t SystemCoreClock = 16000000U;
const std::uint8_t AHBPrescTable[16] = {0U, 0U, 0U, 0U, 0U, 0U, 0U, 0U,
                                        1U, 2U, 3U, 4U, 6U, 7U, 8U, 9U};
const std::uint8_t APBPrescTable[8] = {0U, 0U, 0U, 0U, 1U, 2U, 3U, 4U};

// Runs before the static data exist, so it touches none. The barriers make the new access
// rights take effect before the first floating-point instruction.
void SystemInit(void) {
  volatile std::uint32_t* const cpacr = reinterpret_cast<volatile std::uint32_t*>(cpacr_address);
  *cpacr = *cpacr | cpacr_cp10_cp11_full_access;
  __DSB();
  __ISB();
}
