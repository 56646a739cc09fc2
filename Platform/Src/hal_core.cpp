// Platform start, the millisecond tick and delays, interrupt priorities and the SysTick timer.
#include "stm32f401xe_map.h"

namespace {

constexpr std::uint32_t MS_PER_SECOND = 1000U;

// Flash prefetch buffer and caches as the board configuration asks for them.
constexpr std::uint32_t FLASH_ACCELERATORS =
    (PREFETCH_ENABLE != 0U ? flash_acr::PRFTEN : 0U) |
    (INSTRUCTION_CACHE_ENABLE != 0U ? flash_acr::ICEN : 0U) |
    (DATA_CACHE_ENABLE != 0U ? flash_acr::DCEN : 0U);

// Priority byte for a pre-emption/sub-priority pair under the current grouping: PRIGROUP p
// splits the implemented bits into (7 - p) pre-emption bits (at most all four) and the rest.
std::uint32_t encode_priority(std::uint32_t preempt, std::uint32_t sub) {
  const std::uint32_t group = (scb().AIRCR & scb_aircr::PRIGROUP) >> scb_aircr::PRIGROUP_POS;
  const std::uint32_t preempt_bits = (7U - group) > NVIC_PRIO_BITS ? NVIC_PRIO_BITS : 7U - group;
  const std::uint32_t sub_bits = NVIC_PRIO_BITS - preempt_bits;
  const std::uint32_t level =
      ((preempt & ((1U << preempt_bits) - 1U)) << sub_bits) | (sub & ((1U << sub_bits) - 1U));
  return (level << (8U - NVIC_PRIO_BITS)) & 0xFFU;
}

// Writes one priority byte inside a word-wide priority register.
void write_priority_byte(reg32& reg, std::uint32_t byte_index, std::uint32_t value) {
  const unsigned shift = 8U * byte_index;
  modify(reg, 0xFFU << shift, value << shift);
}

}  // namespace

extern "C" {

volatile std::uint32_t uwTick = 0U;
// No valid priority until the tick has been started.
std::uint32_t uwTickPrio = 1U << NVIC_PRIO_BITS;
HAL_TickFreqTypeDef uwTickFreq = HAL_TICK_FREQ_1KHZ;

HAL_StatusTypeDef HAL_Init(void) {
  modify(flash().ACR, 0U, FLASH_ACCELERATORS);

  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
  // The tick starts from the reset clock (HSI); HAL_RCC_ClockConfig re-arms it after a switch.
  const HAL_StatusTypeDef tick = HAL_InitTick(TICK_INT_PRIORITY);
  HAL_MspInit();
  return tick;
}

HAL_StatusTypeDef HAL_InitTick(std::uint32_t TickPriority) {
  if (TickPriority >= (1U << NVIC_PRIO_BITS)) {
    return HAL_ERROR;
  }
  const std::uint32_t ticks_per_second = MS_PER_SECOND / uwTickFreq;
  if (HAL_SYSTICK_Config(SystemCoreClock / ticks_per_second) != 0U) {
    return HAL_ERROR;
  }
  HAL_NVIC_SetPriority(SysTick_IRQn, TickPriority, 0U);
  uwTickPrio = TickPriority;
  return HAL_OK;
}

void HAL_IncTick(void) {
  uwTick += uwTickFreq;
}

std::uint32_t HAL_GetTick(void) {
  return uwTick;
}

// The first tick may come at once, so waiting for Delay + 1 ticks guarantees at least Delay ms.
void HAL_Delay(std::uint32_t Delay) {
  const std::uint32_t tickstart = HAL_GetTick();
  std::uint32_t wait = Delay;
  if (wait < HAL_MAX_DELAY) {
    wait += uwTickFreq;
  }
  while (HAL_GetTick() - tickstart < wait) {
  }
}

void HAL_NVIC_SetPriorityGrouping(std::uint32_t PriorityGroup) {
  const std::uint32_t kept = scb().AIRCR & ~(scb_aircr::VECTKEY_FIELD | scb_aircr::PRIGROUP);
  scb().AIRCR = kept | scb_aircr::VECTKEY |
                ((PriorityGroup << scb_aircr::PRIGROUP_POS) & scb_aircr::PRIGROUP);
}

// System handlers 4-15 (IRQn -12 to -1) have their byte in SHPR1-3; device interrupts in the
// NVIC. NMI and HardFault have fixed priorities; out-of-range numbers are ignored.
void HAL_NVIC_SetPriority(std::int32_t IRQn, std::uint32_t PreemptPriority,
                          std::uint32_t SubPriority) {
  const std::uint32_t priority = encode_priority(PreemptPriority, SubPriority);
  if (IRQn >= 0 && IRQn < DEVICE_IRQ_COUNT) {
    const auto irq = static_cast<std::uint32_t>(IRQn);
    write_priority_byte(nvic().IPR[irq / 4U], irq % 4U, priority);
  } else if (IRQn >= -12 && IRQn < 0) {
    const auto handler = static_cast<std::uint32_t>(IRQn + 16);
    write_priority_byte(scb().SHPR[handler / 4U - 1U], handler % 4U, priority);
  }
}

// Returns 1 when the reload value does not fit the 24-bit counter (TicksNumb 0 included).
std::uint32_t HAL_SYSTICK_Config(std::uint32_t TicksNumb) {
  if (TicksNumb - 1U > SYSTICK_LOAD_MAX) {
    return 1U;
  }
  systick().LOAD = TicksNumb - 1U;
  systick().VAL = 0U;
  systick().CTRL = systick_ctrl::CLKSOURCE | systick_ctrl::TICKINT | systick_ctrl::ENABLE;
  return 0U;
}

__attribute__((weak)) void HAL_MspInit(void) {}

}  // extern "C"
