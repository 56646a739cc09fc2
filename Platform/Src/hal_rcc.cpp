// Reset and clock control: the internal oscillator and main PLL, the system clock switch with
// its flash wait states, bus frequencies and peripheral clock gates.
#include "platform_wait.h"
#include "stm32f401xe_map.h"

namespace {

// HAL_RCC_OscConfig refuses a request with a bit outside this mask before it touches a register.
constexpr std::uint32_t SUPPORTED_OSCILLATORS = RCC_OSCILLATORTYPE_HSI;
// Largest value of the five-bit HSITRIM field. modify() does not mask what it sets, so a larger
// value would spill into the neighbouring bits of RCC_CR.
constexpr std::uint32_t HSI_TRIM_MAX = 0x1FU;

// PLLCFGR field limits (RM0368 6.3.2): values outside them are invalid configurations.
constexpr std::uint32_t PLLM_MIN = 2U;
constexpr std::uint32_t PLLM_MAX = 63U;
constexpr std::uint32_t PLLN_MIN = 50U;
constexpr std::uint32_t PLLN_MAX = 432U;
constexpr std::uint32_t PLLQ_MIN = 2U;
constexpr std::uint32_t PLLQ_MAX = 15U;

// SWS reports the clock in use, whereas SW holds the one asked for; the two differ while a switch
// is under way.
std::uint32_t current_sysclk_source() {
  return (rcc().CFGR & rcc_cfgr::SWS) >> rcc_cfgr::SWS_POS;
}

bool pll_drives_sysclk() {
  return current_sysclk_source() == RCC_SYSCLKSOURCE_PLLCLK;
}

// HSI also counts as in use when it reaches SYSCLK through the PLL (PLLSRC clear). configure_hsi
// relies on this, since stopping HSI in either case would stop the core clock.
bool hsi_drives_sysclk() {
  const std::uint32_t source = current_sysclk_source();
  return source == RCC_SYSCLKSOURCE_HSI ||
         (source == RCC_SYSCLKSOURCE_PLLCLK && (rcc().PLLCFGR & rcc_pllcfgr::PLLSRC) == 0U);
}

// Sets or clears `enable` in RCC_CR and waits up to `timeout` ms for `ready` to follow.
HAL_StatusTypeDef switch_oscillator(std::uint32_t enable, std::uint32_t ready, bool on,
                                    std::uint32_t timeout) {
  // One of the two masks is always zero, so this either only sets or only clears `enable`. After a
  // time-out the bit stays as written here.
  modify(rcc().CR, on ? 0U : enable, on ? enable : 0U);
  return wait_for_bits(rcc().CR, ready, on ? ready : 0U, HAL_GetTick(), timeout) ? HAL_OK
                                                                                 : HAL_TIMEOUT;
}

HAL_StatusTypeDef configure_hsi(const RCC_OscInitTypeDef& osc) {
  if (osc.HSIState == RCC_HSI_ON) {
    // Checked before HSI is started, so a bad trim value changes nothing.
    if (osc.HSICalibrationValue > HSI_TRIM_MAX) {
      return HAL_ERROR;
    }
    const HAL_StatusTypeDef started =
        switch_oscillator(rcc_cr::HSION, rcc_cr::HSIRDY, true, HSI_TIMEOUT_VALUE);
    if (started == HAL_OK) {
      modify(rcc().CR, rcc_cr::HSITRIM, osc.HSICalibrationValue << rcc_cr::HSITRIM_POS);
    }
    return started;
  }
  // A state that is neither ON nor OFF is an error, not a request to stop.
  if (osc.HSIState != RCC_HSI_OFF || hsi_drives_sysclk()) {
    return HAL_ERROR;
  }
  return switch_oscillator(rcc_cr::HSION, rcc_cr::HSIRDY, false, HSI_TIMEOUT_VALUE);
}

// Range check of every field that configure_pll shifts into PLLCFGR unmasked. It must pass before
// the PLL is stopped, so that a bad record leaves a running PLL as it was.
bool pll_config_valid(const RCC_PLLInitTypeDef& pll) {
  const bool divider_p = pll.PLLP == RCC_PLLP_DIV2 || pll.PLLP == RCC_PLLP_DIV4 ||
                         pll.PLLP == RCC_PLLP_DIV6 || pll.PLLP == RCC_PLLP_DIV8;
  const bool source = pll.PLLSource == RCC_PLLSOURCE_HSI || pll.PLLSource == RCC_PLLSOURCE_HSE;
  return divider_p && source && pll.PLLM >= PLLM_MIN && pll.PLLM <= PLLM_MAX &&
         pll.PLLN >= PLLN_MIN && pll.PLLN <= PLLN_MAX && pll.PLLQ >= PLLQ_MIN &&
         pll.PLLQ <= PLLQ_MAX;
}

// The PLL may only be reprogrammed while it is off; the one driving SYSCLK is left alone.
HAL_StatusTypeDef configure_pll(const RCC_PLLInitTypeDef& pll) {
  if (pll.PLLState == RCC_PLL_NONE) {
    return HAL_OK;
  }
  const bool on = pll.PLLState == RCC_PLL_ON;
  // The dividers are checked only for a PLL that is to be turned on; a stop request may leave them
  // unset.
  if ((!on && pll.PLLState != RCC_PLL_OFF) || (on && !pll_config_valid(pll)) ||
      pll_drives_sysclk()) {
    return HAL_ERROR;
  }
  const HAL_StatusTypeDef stopped =
      switch_oscillator(rcc_cr::PLLON, rcc_cr::PLLRDY, false, PLL_TIMEOUT_VALUE);
  if (stopped != HAL_OK || !on) {
    return stopped;
  }
  // PLLP arrives as the divider itself and is stored as a two-bit code: 4 gives 4 / 2 - 1 = 1,
  // which means /4. PLLSource is already in its bit position and needs no shift.
  modify(rcc().PLLCFGR,
         rcc_pllcfgr::PLLM | rcc_pllcfgr::PLLN | rcc_pllcfgr::PLLP | rcc_pllcfgr::PLLSRC |
             rcc_pllcfgr::PLLQ,
         pll.PLLM | (pll.PLLN << rcc_pllcfgr::PLLN_POS) |
             ((pll.PLLP / 2U - 1U) << rcc_pllcfgr::PLLP_POS) | pll.PLLSource |
             (pll.PLLQ << rcc_pllcfgr::PLLQ_POS));
  return switch_oscillator(rcc_cr::PLLON, rcc_cr::PLLRDY, true, PLL_TIMEOUT_VALUE);
}

// Programs the flash wait states and reads them back: the change must have taken effect
// before the clock may rise.
bool set_flash_latency(std::uint32_t latency) {
  modify(flash().ACR, flash_acr::LATENCY, latency);
  return (flash().ACR & flash_acr::LATENCY) == latency;
}

std::uint32_t source_ready_flag(std::uint32_t source) {
  switch (source) {
    case RCC_SYSCLKSOURCE_HSI:
      return rcc_cr::HSIRDY;
    case RCC_SYSCLKSOURCE_HSE:
      return rcc_cr::HSERDY;
    // clock_config_valid has already limited the source, so the PLL is what remains.
    default:
      return rcc_cr::PLLRDY;
  }
}

// The dividers are CFGR field codes, not ratios, so the limits are the field widths: 15 for HPRE,
// 7 for each PPRE. All are checked, even those whose clock ClockType does not select.
bool clock_config_valid(const RCC_ClkInitTypeDef& clk, std::uint32_t latency) {
  return latency <= flash_acr::LATENCY && clk.SYSCLKSource <= RCC_SYSCLKSOURCE_PLLCLK &&
         clk.AHBCLKDivider <= (rcc_cfgr::HPRE >> rcc_cfgr::HPRE_POS) &&
         clk.APB1CLKDivider <= (rcc_cfgr::PPRE1 >> rcc_cfgr::PPRE1_POS) &&
         clk.APB2CLKDivider <= (rcc_cfgr::PPRE2 >> rcc_cfgr::PPRE2_POS);
}

// Arguments for one modify() call. A zero `clear` means that no field was selected and CFGR needs
// no write.
struct FieldUpdate {
  std::uint32_t clear;
  std::uint32_t set;
};

// The CFGR change that gives the APB clocks the record selects the dividers `apb1`, `apb2`.
FieldUpdate apb_dividers(std::uint32_t clock_type, std::uint32_t apb1, std::uint32_t apb2) {
  FieldUpdate update{0U, 0U};
  if ((clock_type & RCC_CLOCKTYPE_PCLK1) != 0U) {
    update.clear |= rcc_cfgr::PPRE1;
    update.set |= apb1 << rcc_cfgr::PPRE1_POS;
  }
  if ((clock_type & RCC_CLOCKTYPE_PCLK2) != 0U) {
    update.clear |= rcc_cfgr::PPRE2;
    update.set |= apb2 << rcc_cfgr::PPRE2_POS;
  }
  return update;
}

// The prescaler table holds shift counts: an entry of 1 halves an HCLK of 84 MHz to 42 MHz.
std::uint32_t apb_clock_hz(std::uint32_t ppre_field, unsigned ppre_pos) {
  return HAL_RCC_GetHCLKFreq() >> APBPrescTable[(rcc().CFGR & ppre_field) >> ppre_pos];
}

std::uint32_t pll_output_hz() {
  const std::uint32_t cfg = rcc().PLLCFGR;
  // 64 bits wide because the product comes before the divisions: 16 MHz x 336 is 5376000000, too
  // large for 32 bits. With M = 16 and P = 4 the result is 84 MHz.
  const std::uint64_t input = (cfg & rcc_pllcfgr::PLLSRC) != 0U ? HSE_VALUE : HSI_VALUE;
  const std::uint32_t m = cfg & rcc_pllcfgr::PLLM;
  const std::uint32_t n = (cfg & rcc_pllcfgr::PLLN) >> rcc_pllcfgr::PLLN_POS;
  const std::uint32_t p = (((cfg & rcc_pllcfgr::PLLP) >> rcc_pllcfgr::PLLP_POS) + 1U) * 2U;
  // Only M can be zero here; the P code is turned into at least 2.
  if (m == 0U) {
    return 0U;
  }
  return static_cast<std::uint32_t>(input * n / m / p);
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct) {
  if (RCC_OscInitStruct == nullptr ||
      (RCC_OscInitStruct->OscillatorType & ~SUPPORTED_OSCILLATORS) != 0U) {
    return HAL_ERROR;
  }
  if ((RCC_OscInitStruct->OscillatorType & RCC_OSCILLATORTYPE_HSI) != 0U) {
    // HSI comes first because the PLL may take its input from it; if HSI fails, the PLL is not
    // touched.
    const HAL_StatusTypeDef hsi = configure_hsi(*RCC_OscInitStruct);
    if (hsi != HAL_OK) {
      return hsi;
    }
  }
  // Runs whatever OscillatorType selects, so a record with no oscillator bits can still change the
  // PLL. RCC_PLL_NONE leaves it alone.
  return configure_pll(RCC_OscInitStruct->PLL);
}

// Order after RM0368 3.5.1: wait states go up before the clock does and down after it; the
// APB dividers sit at /16 across the switch so that no bus ever runs above its limit.
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct,
                                      std::uint32_t FLatency) {
  if (RCC_ClkInitStruct == nullptr || !clock_config_valid(*RCC_ClkInitStruct, FLatency)) {
    return HAL_ERROR;
  }
  const RCC_ClkInitTypeDef& clk = *RCC_ClkInitStruct;
  const bool switch_sysclk = (clk.ClockType & RCC_CLOCKTYPE_SYSCLK) != 0U;
  if (switch_sysclk && (rcc().CR & source_ready_flag(clk.SYSCLKSource)) == 0U) {
    return HAL_ERROR;  // never switch to an oscillator that is not running
  }
  // Taken before any change: it decides whether the wait states are written before the switch,
  // after it or not at all.
  const std::uint32_t latency_before = flash().ACR & flash_acr::LATENCY;
  if (FLatency > latency_before && !set_flash_latency(FLatency)) {
    return HAL_ERROR;
  }

  // HPRE and the /16 dividers go in with one write, so a faster HCLK never meets the old APB
  // dividers. An APB clock that ClockType leaves out keeps its divider, and without HCLK the /16
  // step is skipped.
  if ((clk.ClockType & RCC_CLOCKTYPE_HCLK) != 0U) {
    const FieldUpdate slowest =
        apb_dividers(clk.ClockType, rcc_cfgr::PPRE_DIV16, rcc_cfgr::PPRE_DIV16);
    modify(rcc().CFGR, rcc_cfgr::HPRE | slowest.clear,
           (clk.AHBCLKDivider << rcc_cfgr::HPRE_POS) | slowest.set);
  }

  if (switch_sysclk) {
    modify(rcc().CFGR, rcc_cfgr::SW, clk.SYSCLKSource);
    // SWS must confirm the switch before wait states are removed. A time-out returns with the
    // final APB dividers, SystemCoreClock and the tick not yet updated.
    if (!wait_for_bits(rcc().CFGR, rcc_cfgr::SWS, clk.SYSCLKSource << rcc_cfgr::SWS_POS,
                       HAL_GetTick(), CLOCKSWITCH_TIMEOUT_VALUE)) {
      return HAL_TIMEOUT;
    }
  }

  if (FLatency < latency_before && !set_flash_latency(FLatency)) {
    return HAL_ERROR;
  }

  const FieldUpdate requested = apb_dividers(clk.ClockType, clk.APB1CLKDivider, clk.APB2CLKDivider);
  if (requested.clear != 0U) {
    modify(rcc().CFGR, requested.clear, requested.set);
  }

  // Recomputed from the registers before HAL_InitTick, so a tick set-up that reads SystemCoreClock
  // sees the new clock.
  SystemCoreClock = HAL_RCC_GetHCLKFreq();
  return HAL_InitTick(uwTickPrio);
}

std::uint32_t HAL_RCC_GetSysClockFreq(void) {
  switch (current_sysclk_source()) {
    case RCC_SYSCLKSOURCE_HSE:
      return HSE_VALUE;
    case RCC_SYSCLKSOURCE_PLLCLK:
      return pll_output_hz();
    default:
      return HSI_VALUE;
  }
}

std::uint32_t HAL_RCC_GetHCLKFreq(void) {
  const std::uint32_t hpre = (rcc().CFGR & rcc_cfgr::HPRE) >> rcc_cfgr::HPRE_POS;
  return HAL_RCC_GetSysClockFreq() >> AHBPrescTable[hpre];
}

std::uint32_t HAL_RCC_GetPCLK1Freq(void) {
  return apb_clock_hz(rcc_cfgr::PPRE1, rcc_cfgr::PPRE1_POS);
}

std::uint32_t HAL_RCC_GetPCLK2Freq(void) {
  return apb_clock_hz(rcc_cfgr::PPRE2, rcc_cfgr::PPRE2_POS);
}

// The upper half of `gate` picks the enable register (0 AHB1, 1 APB1, 2 APB2) and the low five
// bits the bit in it: 0x00010011 sets bit 17 of APB1ENR. An unknown register index is ignored
// without an error.
void rcc_enable_peripheral_clock(std::uint32_t gate) {
  reg32* const enable_registers[] = {&rcc().AHB1ENR, &rcc().APB1ENR, &rcc().APB2ENR};
  const std::uint32_t bus = gate >> 16;
  if (bus >= sizeof(enable_registers) / sizeof(enable_registers[0])) {
    return;
  }
  reg32& enable = *enable_registers[bus];
  enable |= 1U << (gate & 0x1FU);
  read_back(enable);  // the clock runs before the next access to the peripheral
}

}  // extern "C"
