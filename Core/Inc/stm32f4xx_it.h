// Handlers of the processor's system exceptions; their addresses fill the system-exception
// slots of the vector table.
#ifndef QUARVEL_STM32F4XX_IT_H
#define QUARVEL_STM32F4XX_IT_H

extern "C" {
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);
}

#endif  // QUARVEL_STM32F4XX_IT_H
