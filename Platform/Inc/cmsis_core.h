// Core-register access of the Cortex-M4 that the firmware needs: interrupt masking and
// barriers. Only meaningful on the target.
#ifndef QUARVEL_PLATFORM_CMSIS_CORE_H
#define QUARVEL_PLATFORM_CMSIS_CORE_H

#if defined(__arm__)
// Sets PRIMASK: every configurable-priority interrupt is masked.
inline void __disable_irq() {
  __asm volatile("cpsid i" ::: "memory");
}
inline void __DSB() {
  __asm volatile("dsb 0xF" ::: "memory");
}
inline void __ISB() {
  __asm volatile("isb 0xF" ::: "memory");
}
#endif

#endif  // QUARVEL_PLATFORM_CMSIS_CORE_H
