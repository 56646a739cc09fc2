// Reset entry and vector table of the STM32F401RE: what runs between reset and main.
#include <cstdint>

#include "static_data.h"
#include "stm32f4xx_hal.h"

using vector_entry = void (*)();

extern "C" {
void __libc_init_array();

[[noreturn]] void Reset_Handler();
// Never returns, but is not marked so: its weak aliases must share its attributes, and some
// of them are replaced by handlers that return.
void Default_Handler();
[[noreturn]] void start_c_runtime();

extern const vector_entry g_pfnVectors[];
}

int main();

// Every handler slot reaches Default_Handler unless a module defines a function of that name.
#define QUARVEL_DEFAULT_HANDLER(name) void name() __attribute__((weak, alias("Default_Handler")))

extern "C" {
QUARVEL_DEFAULT_HANDLER(NMI_Handler);
QUARVEL_DEFAULT_HANDLER(HardFault_Handler);
QUARVEL_DEFAULT_HANDLER(MemManage_Handler);
QUARVEL_DEFAULT_HANDLER(BusFault_Handler);
QUARVEL_DEFAULT_HANDLER(UsageFault_Handler);
QUARVEL_DEFAULT_HANDLER(SVC_Handler);
QUARVEL_DEFAULT_HANDLER(DebugMon_Handler);
QUARVEL_DEFAULT_HANDLER(PendSV_Handler);
QUARVEL_DEFAULT_HANDLER(SysTick_Handler);

QUARVEL_DEFAULT_HANDLER(WWDG_IRQHandler);
QUARVEL_DEFAULT_HANDLER(PVD_IRQHandler);
QUARVEL_DEFAULT_HANDLER(TAMP_STAMP_IRQHandler);
QUARVEL_DEFAULT_HANDLER(RTC_WKUP_IRQHandler);
QUARVEL_DEFAULT_HANDLER(FLASH_IRQHandler);
QUARVEL_DEFAULT_HANDLER(RCC_IRQHandler);
QUARVEL_DEFAULT_HANDLER(EXTI0_IRQHandler);
QUARVEL_DEFAULT_HANDLER(EXTI1_IRQHandler);
QUARVEL_DEFAULT_HANDLER(EXTI2_IRQHandler);
QUARVEL_DEFAULT_HANDLER(EXTI3_IRQHandler);
QUARVEL_DEFAULT_HANDLER(EXTI4_IRQHandler);
QUARVEL_DEFAULT_HANDLER(DMA1_Stream0_IRQHandler);
QUARVEL_DEFAULT_HANDLER(DMA1_Stream1_IRQHandler);
QUARVEL_DEFAULT_HANDLER(DMA1_Stream2_IRQHandler);
QUARVEL_DEFAULT_HANDLER(DMA1_Stream3_IRQHandler);
QUARVEL_DEFAULT_HANDLER(DMA1_Stream4_IRQHandler);
QUARVEL_DEFAULT_HANDLER(DMA1_Stream5_IRQHandler);
QUARVEL_DEFAULT_HANDLER(DMA1_Stream6_IRQHandler);
QUARVEL_DEFAULT_HANDLER(ADC_IRQHandler);
QUARVEL_DEFAULT_HANDLER(EXTI9_5_IRQHandler);
QUARVEL_DEFAULT_HANDLER(TIM1_BRK_TIM9_IRQHandler);
QUARVEL_DEFAULT_HANDLER(TIM1_UP_TIM10_IRQHandler);
QUARVEL_DEFAULT_HANDLER(TIM1_TRG_COM_TIM11_IRQHandler);
QUARVEL_DEFAULT_HANDLER(TIM1_CC_IRQHandler);
QUARVEL_DEFAULT_HANDLER(TIM2_IRQHandler);
QUARVEL_DEFAULT_HANDLER(TIM3_IRQHandler);
QUARVEL_DEFAULT_HANDLER(TIM4_IRQHandler);
QUARVEL_DEFAULT_HANDLER(I2C1_EV_IRQHandler);
QUARVEL_DEFAULT_HANDLER(I2C1_ER_IRQHandler);
QUARVEL_DEFAULT_HANDLER(I2C2_EV_IRQHandler);
QUARVEL_DEFAULT_HANDLER(I2C2_ER_IRQHandler);
QUARVEL_DEFAULT_HANDLER(SPI1_IRQHandler);
QUARVEL_DEFAULT_HANDLER(SPI2_IRQHandler);
QUARVEL_DEFAULT_HANDLER(USART1_IRQHandler);
QUARVEL_DEFAULT_HANDLER(USART2_IRQHandler);
QUARVEL_DEFAULT_HANDLER(EXTI15_10_IRQHandler);
QUARVEL_DEFAULT_HANDLER(RTC_Alarm_IRQHandler);
QUARVEL_DEFAULT_HANDLER(OTG_FS_WKUP_IRQHandler);
QUARVEL_DEFAULT_HANDLER(DMA1_Stream7_IRQHandler);
QUARVEL_DEFAULT_HANDLER(SDIO_IRQHandler);
QUARVEL_DEFAULT_HANDLER(TIM5_IRQHandler);
QUARVEL_DEFAULT_HANDLER(SPI3_IRQHandler);
QUARVEL_DEFAULT_HANDLER(DMA2_Stream0_IRQHandler);
QUARVEL_DEFAULT_HANDLER(DMA2_Stream1_IRQHandler);
QUARVEL_DEFAULT_HANDLER(DMA2_Stream2_IRQHandler);
QUARVEL_DEFAULT_HANDLER(DMA2_Stream3_IRQHandler);
QUARVEL_DEFAULT_HANDLER(DMA2_Stream4_IRQHandler);
QUARVEL_DEFAULT_HANDLER(OTG_FS_IRQHandler);
QUARVEL_DEFAULT_HANDLER(DMA2_Stream5_IRQHandler);
QUARVEL_DEFAULT_HANDLER(DMA2_Stream6_IRQHandler);
QUARVEL_DEFAULT_HANDLER(DMA2_Stream7_IRQHandler);
QUARVEL_DEFAULT_HANDLER(USART6_IRQHandler);
QUARVEL_DEFAULT_HANDLER(I2C3_EV_IRQHandler);
QUARVEL_DEFAULT_HANDLER(I2C3_ER_IRQHandler);
QUARVEL_DEFAULT_HANDLER(FPU_IRQHandler);
QUARVEL_DEFAULT_HANDLER(SPI4_IRQHandler);
}

#undef QUARVEL_DEFAULT_HANDLER

// The processor reads word 0 as its initial stack pointer and word 1 as the reset entry;
// words 2 to 15 are the system exceptions and word 16 + n belongs to device interrupt n.
// Slots the processor or the device reserves hold 0.
constexpr int vector_count = 101;

extern "C" __attribute__((section(".isr_vector"), used))
const vector_entry g_pfnVectors[vector_count] = {
    reinterpret_cast<vector_entry>(_estack),
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    SVC_Handler,
    DebugMon_Handler,
    nullptr,
    PendSV_Handler,
    SysTick_Handler,
    // Device interrupts 0 to 9.
    WWDG_IRQHandler,
    PVD_IRQHandler,
    TAMP_STAMP_IRQHandler,
    RTC_WKUP_IRQHandler,
    FLASH_IRQHandler,
    RCC_IRQHandler,
    EXTI0_IRQHandler,
    EXTI1_IRQHandler,
    EXTI2_IRQHandler,
    EXTI3_IRQHandler,
    // 10 to 19.
    EXTI4_IRQHandler,
    DMA1_Stream0_IRQHandler,
    DMA1_Stream1_IRQHandler,
    DMA1_Stream2_IRQHandler,
    DMA1_Stream3_IRQHandler,
    DMA1_Stream4_IRQHandler,
    DMA1_Stream5_IRQHandler,
    DMA1_Stream6_IRQHandler,
    ADC_IRQHandler,
    nullptr,
    // 20 to 29.
    nullptr,
    nullptr,
    nullptr,
    EXTI9_5_IRQHandler,
    TIM1_BRK_TIM9_IRQHandler,
    TIM1_UP_TIM10_IRQHandler,
    TIM1_TRG_COM_TIM11_IRQHandler,
    TIM1_CC_IRQHandler,
    TIM2_IRQHandler,
    TIM3_IRQHandler,
    // 30 to 39.
    TIM4_IRQHandler,
    I2C1_EV_IRQHandler,
    I2C1_ER_IRQHandler,
    I2C2_EV_IRQHandler,
    I2C2_ER_IRQHandler,
    SPI1_IRQHandler,
    SPI2_IRQHandler,
    USART1_IRQHandler,
    USART2_IRQHandler,
    nullptr,
    // 40 to 49.
    EXTI15_10_IRQHandler,
    RTC_Alarm_IRQHandler,
    OTG_FS_WKUP_IRQHandler,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    DMA1_Stream7_IRQHandler,
    nullptr,
    SDIO_IRQHandler,
    // 50 to 59.
    TIM5_IRQHandler,
    SPI3_IRQHandler,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    DMA2_Stream0_IRQHandler,
    DMA2_Stream1_IRQHandler,
    DMA2_Stream2_IRQHandler,
    DMA2_Stream3_IRQHandler,
    // 60 to 69.
    DMA2_Stream4_IRQHandler,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    OTG_FS_IRQHandler,
    DMA2_Stream5_IRQHandler,
    DMA2_Stream6_IRQHandler,
    // 70 to 79.
    DMA2_Stream7_IRQHandler,
    USART6_IRQHandler,
    I2C3_EV_IRQHandler,
    I2C3_ER_IRQHandler,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    // 80 to 84.
    nullptr,
    FPU_IRQHandler,
    nullptr,
    nullptr,
    SPI4_IRQHandler,
};

// Reset entry. The stack pointer is reloaded from the link's _estack (the processor took the
// same value from word 0) before any compiled code runs, then the C runtime is brought up.
extern "C" __attribute__((naked)) void Reset_Handler() {
  __asm volatile(
      "movw r0, #:lower16:_estack\n\t"
      "movt r0, #:upper16:_estack\n\t"
      "mov sp, r0\n\t"
      "b start_c_runtime\n\t");
}

// Entered from Reset_Handler by name (hence C linkage). FPU access first: nothing before it
// touches static data or floating point. Then the initialised data are copied and the
// zero-initialised data cleared word by word, the bound tested before each access; the stores
// are volatile so that the loops stay word loops and never become library calls before the
// library's data exist. Then the runtime's static initialisation and main, which never returns.
extern "C" __attribute__((used)) void start_c_runtime() {
  SystemInit();

  init_static_data();

  __libc_init_array();
  main();
  for (;;) {
  }
}

extern "C" void Default_Handler() {
  for (;;) {
  }
}
