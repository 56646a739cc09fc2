// Application header: board pin names and the fatal-stop routine.
#ifndef QUARVEL_MAIN_H
#define QUARVEL_MAIN_H

#include "stm32f4xx_hal.h"

// Pairs each board signal's pin mask with its port, and declares the endless stop entered when
// clock or peripheral set-up fails.
extern "C" void Error_Handler(void);

#define B1_Pin GPIO_PIN_13
#define B1_GPIO_Port GPIOC
#define USART_TX_Pin GPIO_PIN_2
#define USART_TX_GPIO_Port GPIOA
#define USART_RX_Pin GPIO_PIN_3
// Must match USART_TX_GPIO_Port, because HAL_UART_MspInit configures both pins in one call on that
// port.
#define USART_RX_GPIO_Port GPIOA
#define LD2_Pin GPIO_PIN_5
#define LD2_GPIO_Port GPIOA
#define TMS_Pin GPIO_PIN_13
#define TMS_GPIO_Port GPIOA
#define TCK_Pin GPIO_PIN_14
#define TCK_GPIO_Port GPIOA
#define SWO_Pin GPIO_PIN_3
#define SWO_GPIO_Port GPIOB

#endif  // QUARVEL_MAIN_H
