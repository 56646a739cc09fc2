// Platform interface of the STM32F401xE: the HAL operations, handle types and constants that
// the firmware uses, and nothing more. The application includes only this header; register
// layouts stay inside the platform's own sources (stm32f401xe_map.h).
//
// Encodings of mode, pull, speed and divider constants are the register field values they
// select, so the platform can write them to the hardware without translation tables.
#ifndef QUARVEL_PLATFORM_STM32F4XX_HAL_H
#define QUARVEL_PLATFORM_STM32F4XX_HAL_H

#include <cstdint>

#include "stm32f4xx_hal_conf.h"

// ---- Peripheral instances ------------------------------------------------------------------
// Opaque here; the platform sources complete these types with the register layouts.
struct GPIO_TypeDef;
struct I2C_TypeDef;
struct USART_TypeDef;

// A type cannot be parenthesised inside the cast.
#define QUARVEL_INSTANCE(type, address) \
  (reinterpret_cast<type*>(address))  // NOLINT(bugprone-macro-parentheses)
#define GPIOA QUARVEL_INSTANCE(GPIO_TypeDef, 0x40020000UL)
#define GPIOB QUARVEL_INSTANCE(GPIO_TypeDef, 0x40020400UL)
#define GPIOC QUARVEL_INSTANCE(GPIO_TypeDef, 0x40020800UL)
#define I2C1 QUARVEL_INSTANCE(I2C_TypeDef, 0x40005400UL)
#define USART2 QUARVEL_INSTANCE(USART_TypeDef, 0x40004400UL)

extern "C" {

// ---- Status and locking --------------------------------------------------------------------
enum HAL_StatusTypeDef { HAL_OK = 0x00U, HAL_ERROR = 0x01U, HAL_BUSY = 0x02U, HAL_TIMEOUT = 0x03U };
enum HAL_LockTypeDef { HAL_UNLOCKED = 0x00U, HAL_LOCKED = 0x01U };

constexpr std::uint32_t HAL_MAX_DELAY = 0xFFFFFFFFU;

// ---- Core: tick, delay, interrupt control --------------------------------------------------
enum HAL_TickFreqTypeDef { HAL_TICK_FREQ_1KHZ = 1U };

// Declarations only, defined in the platform: the "dynamically initialized" finding is wrong.
// NOLINTBEGIN(bugprone-dynamic-static-initializers)
extern volatile std::uint32_t uwTick;   // milliseconds since HAL_Init
extern std::uint32_t uwTickPrio;        // pre-emption priority of the tick
extern HAL_TickFreqTypeDef uwTickFreq;  // tick period in ms
// NOLINTEND(bugprone-dynamic-static-initializers)

// Priority grouping: the AIRCR.PRIGROUP value. Group 4 = four bits of pre-emption priority.
constexpr std::uint32_t NVIC_PRIORITYGROUP_4 = 0x3U;

HAL_StatusTypeDef HAL_Init(void);
HAL_StatusTypeDef HAL_InitTick(std::uint32_t TickPriority);
void HAL_IncTick(void);
std::uint32_t HAL_GetTick(void);
void HAL_Delay(std::uint32_t Delay);
void HAL_NVIC_SetPriorityGrouping(std::uint32_t PriorityGroup);
void HAL_NVIC_SetPriority(std::int32_t IRQn, std::uint32_t PreemptPriority,
                          std::uint32_t SubPriority);
std::uint32_t HAL_SYSTICK_Config(std::uint32_t TicksNumb);

// Board hooks: weak defaults in the platform, replaced by the board's own.
void HAL_MspInit(void);

// ---- System module (start-up support) ------------------------------------------------------
// NOLINTBEGIN(bugprone-dynamic-static-initializers): declarations, defined by the system module
extern std::uint32_t SystemCoreClock;         // core clock in Hz
extern const std::uint8_t AHBPrescTable[16];  // HPRE field value -> right shift
extern const std::uint8_t APBPrescTable[8];   // PPREx field value -> right shift
// NOLINTEND(bugprone-dynamic-static-initializers)
void SystemInit(void);

// ---- RCC -----------------------------------------------------------------------------------
constexpr std::uint32_t RCC_OSCILLATORTYPE_HSI = 0x2U;

constexpr std::uint32_t RCC_HSI_OFF = 0x0U;
constexpr std::uint32_t RCC_HSI_ON = 0x1U;
constexpr std::uint32_t RCC_HSICALIBRATION_DEFAULT = 0x10U;

constexpr std::uint32_t RCC_PLL_NONE = 0x0U;
constexpr std::uint32_t RCC_PLL_OFF = 0x1U;
constexpr std::uint32_t RCC_PLL_ON = 0x2U;
constexpr std::uint32_t RCC_PLLSOURCE_HSI = 0x0U;
constexpr std::uint32_t RCC_PLLSOURCE_HSE = 0x00400000U;  // PLLCFGR.PLLSRC
constexpr std::uint32_t RCC_PLLP_DIV2 = 2U;
constexpr std::uint32_t RCC_PLLP_DIV4 = 4U;
constexpr std::uint32_t RCC_PLLP_DIV6 = 6U;
constexpr std::uint32_t RCC_PLLP_DIV8 = 8U;

constexpr std::uint32_t RCC_CLOCKTYPE_SYSCLK = 0x1U;
constexpr std::uint32_t RCC_CLOCKTYPE_HCLK = 0x2U;
constexpr std::uint32_t RCC_CLOCKTYPE_PCLK1 = 0x4U;
constexpr std::uint32_t RCC_CLOCKTYPE_PCLK2 = 0x8U;
constexpr std::uint32_t RCC_SYSCLKSOURCE_HSI = 0x0U;  // CFGR.SW values
constexpr std::uint32_t RCC_SYSCLKSOURCE_HSE = 0x1U;
constexpr std::uint32_t RCC_SYSCLKSOURCE_PLLCLK = 0x2U;
constexpr std::uint32_t RCC_SYSCLK_DIV1 = 0x0U;  // CFGR.HPRE value
constexpr std::uint32_t RCC_HCLK_DIV1 = 0x0U;    // CFGR.PPRE1/PPRE2 values
constexpr std::uint32_t RCC_HCLK_DIV2 = 0x4U;

constexpr std::uint32_t FLASH_LATENCY_2 = 2U;  // FLASH_ACR.LATENCY value

// Time limits of the oscillator and clock-switch steps, in ms.
constexpr std::uint32_t HSI_TIMEOUT_VALUE = 2U;
constexpr std::uint32_t PLL_TIMEOUT_VALUE = 2U;
constexpr std::uint32_t CLOCKSWITCH_TIMEOUT_VALUE = 5000U;

struct RCC_PLLInitTypeDef {
  std::uint32_t PLLState;
  std::uint32_t PLLSource;
  std::uint32_t PLLM;
  std::uint32_t PLLN;
  std::uint32_t PLLP;
  std::uint32_t PLLQ;
};

struct RCC_OscInitTypeDef {
  std::uint32_t OscillatorType;
  std::uint32_t HSEState;
  std::uint32_t LSEState;
  std::uint32_t HSIState;
  std::uint32_t HSICalibrationValue;
  std::uint32_t LSIState;
  RCC_PLLInitTypeDef PLL;
};

struct RCC_ClkInitTypeDef {
  std::uint32_t ClockType;
  std::uint32_t SYSCLKSource;
  std::uint32_t AHBCLKDivider;
  std::uint32_t APB1CLKDivider;
  std::uint32_t APB2CLKDivider;
};

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct);
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct,
                                      std::uint32_t FLatency);
std::uint32_t HAL_RCC_GetSysClockFreq(void);
std::uint32_t HAL_RCC_GetHCLKFreq(void);
std::uint32_t HAL_RCC_GetPCLK1Freq(void);
std::uint32_t HAL_RCC_GetPCLK2Freq(void);

// Peripheral clock gates: bus register (AHB1ENR, APB1ENR, APB2ENR) in the high half-word and
// the enable bit number in the low one.
constexpr std::uint32_t RCC_BUS_AHB1 = 0U;
constexpr std::uint32_t RCC_BUS_APB1 = 1U;
constexpr std::uint32_t RCC_BUS_APB2 = 2U;
constexpr std::uint32_t rcc_gate(std::uint32_t bus, std::uint32_t bit) {
  return (bus << 16) | bit;
}
constexpr std::uint32_t RCC_GATE_GPIOA = rcc_gate(RCC_BUS_AHB1, 0U);
constexpr std::uint32_t RCC_GATE_GPIOB = rcc_gate(RCC_BUS_AHB1, 1U);
constexpr std::uint32_t RCC_GATE_GPIOC = rcc_gate(RCC_BUS_AHB1, 2U);
constexpr std::uint32_t RCC_GATE_GPIOH = rcc_gate(RCC_BUS_AHB1, 7U);
constexpr std::uint32_t RCC_GATE_USART2 = rcc_gate(RCC_BUS_APB1, 17U);
constexpr std::uint32_t RCC_GATE_I2C1 = rcc_gate(RCC_BUS_APB1, 21U);
constexpr std::uint32_t RCC_GATE_PWR = rcc_gate(RCC_BUS_APB1, 28U);
constexpr std::uint32_t RCC_GATE_SYSCFG = rcc_gate(RCC_BUS_APB2, 14U);

// Sets the gate's enable bit, then reads the register back so that the clock is running
// before the next access to the peripheral.
void rcc_enable_peripheral_clock(std::uint32_t gate);

#define __HAL_RCC_GPIOA_CLK_ENABLE() rcc_enable_peripheral_clock(RCC_GATE_GPIOA)
#define __HAL_RCC_GPIOB_CLK_ENABLE() rcc_enable_peripheral_clock(RCC_GATE_GPIOB)
#define __HAL_RCC_GPIOC_CLK_ENABLE() rcc_enable_peripheral_clock(RCC_GATE_GPIOC)
#define __HAL_RCC_GPIOH_CLK_ENABLE() rcc_enable_peripheral_clock(RCC_GATE_GPIOH)
#define __HAL_RCC_USART2_CLK_ENABLE() rcc_enable_peripheral_clock(RCC_GATE_USART2)
#define __HAL_RCC_I2C1_CLK_ENABLE() rcc_enable_peripheral_clock(RCC_GATE_I2C1)
#define __HAL_RCC_PWR_CLK_ENABLE() rcc_enable_peripheral_clock(RCC_GATE_PWR)
#define __HAL_RCC_SYSCFG_CLK_ENABLE() rcc_enable_peripheral_clock(RCC_GATE_SYSCFG)

// ---- PWR -----------------------------------------------------------------------------------
constexpr std::uint32_t PWR_REGULATOR_VOLTAGE_SCALE2 = 0x2U;  // PWR_CR.VOS value

// Writes the VOS field of PWR_CR, then reads the register back.
void pwr_set_voltage_scaling(std::uint32_t scale);
#define __HAL_PWR_VOLTAGESCALING_CONFIG(scale) pwr_set_voltage_scaling(scale)

// ---- GPIO ----------------------------------------------------------------------------------
constexpr std::uint16_t GPIO_PIN_2 = 0x0004U;
constexpr std::uint16_t GPIO_PIN_3 = 0x0008U;
constexpr std::uint16_t GPIO_PIN_5 = 0x0020U;
constexpr std::uint16_t GPIO_PIN_8 = 0x0100U;
constexpr std::uint16_t GPIO_PIN_9 = 0x0200U;
constexpr std::uint16_t GPIO_PIN_13 = 0x2000U;
constexpr std::uint16_t GPIO_PIN_14 = 0x4000U;

enum GPIO_PinState { GPIO_PIN_RESET = 0, GPIO_PIN_SET = 1 };

// Mode: bits 0-1 the MODER value, bit 4 open drain, bit 8 external-interrupt line unmasked,
// bit 9 event line unmasked, bits 12/13 rising/falling edge trigger.
constexpr std::uint32_t GPIO_MODE_OUTPUT_PP = 0x1U;
constexpr std::uint32_t GPIO_MODE_AF_PP = 0x2U;
constexpr std::uint32_t GPIO_MODE_AF_OD = 0x12U;
constexpr std::uint32_t GPIO_MODE_IT_FALLING = 0x2100U;

constexpr std::uint32_t GPIO_NOPULL = 0x0U;  // PUPDR value

constexpr std::uint32_t GPIO_SPEED_FREQ_LOW = 0x0U;  // OSPEEDR values
constexpr std::uint32_t GPIO_SPEED_FREQ_VERY_HIGH = 0x3U;

constexpr std::uint32_t GPIO_AF4_I2C1 = 4U;  // AFR values
constexpr std::uint32_t GPIO_AF7_USART2 = 7U;

struct GPIO_InitTypeDef {
  std::uint32_t Pin;
  std::uint32_t Mode;
  std::uint32_t Pull;
  std::uint32_t Speed;
  std::uint32_t Alternate;
};

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init);
void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, std::uint16_t GPIO_Pin, GPIO_PinState PinState);
void HAL_GPIO_TogglePin(GPIO_TypeDef* GPIOx, std::uint16_t GPIO_Pin);

// ---- I2C -----------------------------------------------------------------------------------
constexpr std::uint32_t I2C_DUTYCYCLE_2 = 0x0U;
constexpr std::uint32_t I2C_ADDRESSINGMODE_7BIT = 0x0U;
constexpr std::uint32_t I2C_DUALADDRESS_DISABLE = 0x0U;
constexpr std::uint32_t I2C_GENERALCALL_DISABLE = 0x0U;
constexpr std::uint32_t I2C_NOSTRETCH_DISABLE = 0x0U;
constexpr std::uint16_t I2C_MEMADD_SIZE_8BIT = 0x1U;
constexpr std::uint16_t I2C_MEMADD_SIZE_16BIT = 0x2U;

constexpr std::uint32_t HAL_I2C_ERROR_NONE = 0x00U;
constexpr std::uint32_t HAL_I2C_ERROR_BERR = 0x01U;
constexpr std::uint32_t HAL_I2C_ERROR_AF = 0x04U;
constexpr std::uint32_t HAL_I2C_ERROR_TIMEOUT = 0x20U;
constexpr std::uint32_t HAL_I2C_ERROR_SIZE = 0x40U;  // no data buffer or zero length

// Time the bus is given to become free before a transfer starts, in ms.
constexpr std::uint32_t I2C_TIMEOUT_BUSY_FLAG = 25U;

enum HAL_I2C_StateTypeDef {
  HAL_I2C_STATE_RESET = 0x00U,  // not yet initialised: HAL_I2C_Init calls the board hook
  HAL_I2C_STATE_READY = 0x20U,
  HAL_I2C_STATE_BUSY_TX = 0x21U,
  HAL_I2C_STATE_BUSY_RX = 0x22U,
};

struct I2C_InitTypeDef {
  std::uint32_t ClockSpeed;
  std::uint32_t DutyCycle;
  std::uint32_t OwnAddress1;
  std::uint32_t AddressingMode;
  std::uint32_t DualAddressMode;
  std::uint32_t OwnAddress2;
  std::uint32_t GeneralCallMode;
  std::uint32_t NoStretchMode;
};

struct I2C_HandleTypeDef {
  I2C_TypeDef* Instance;
  I2C_InitTypeDef Init;
  volatile HAL_I2C_StateTypeDef State;
  volatile std::uint32_t ErrorCode;
  HAL_LockTypeDef Lock;
};

HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c);
void HAL_I2C_MspInit(I2C_HandleTypeDef* hi2c);
HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef* hi2c, std::uint16_t DevAddress,
                                    std::uint16_t MemAddress, std::uint16_t MemAddSize,
                                    std::uint8_t* pData, std::uint16_t Size, std::uint32_t Timeout);
HAL_StatusTypeDef HAL_I2C_Mem_Read(I2C_HandleTypeDef* hi2c, std::uint16_t DevAddress,
                                   std::uint16_t MemAddress, std::uint16_t MemAddSize,
                                   std::uint8_t* pData, std::uint16_t Size, std::uint32_t Timeout);
std::uint32_t HAL_I2C_GetError(I2C_HandleTypeDef* hi2c);

// ---- UART ----------------------------------------------------------------------------------
constexpr std::uint32_t UART_WORDLENGTH_8B = 0x0U;
constexpr std::uint32_t UART_WORDLENGTH_9B = 0x1000U;  // CR1.M
constexpr std::uint32_t UART_STOPBITS_1 = 0x0U;
constexpr std::uint32_t UART_PARITY_NONE = 0x0U;
constexpr std::uint32_t UART_MODE_TX_RX = 0xCU;  // CR1.TE | CR1.RE
constexpr std::uint32_t UART_HWCONTROL_NONE = 0x0U;
constexpr std::uint32_t UART_OVERSAMPLING_16 = 0x0U;
constexpr std::uint32_t UART_OVERSAMPLING_8 = 0x8000U;  // CR1.OVER8

constexpr std::uint32_t HAL_UART_ERROR_NONE = 0x00U;
constexpr std::uint32_t HAL_UART_ERROR_TIMEOUT = 0x20U;

enum HAL_UART_StateTypeDef {
  HAL_UART_STATE_RESET = 0x00U,  // not yet initialised: HAL_UART_Init calls the board hook
  HAL_UART_STATE_READY = 0x20U,
  HAL_UART_STATE_BUSY_TX = 0x21U,
};

struct UART_InitTypeDef {
  std::uint32_t BaudRate;
  std::uint32_t WordLength;
  std::uint32_t StopBits;
  std::uint32_t Parity;
  std::uint32_t Mode;
  std::uint32_t HwFlowCtl;
  std::uint32_t OverSampling;
};

struct UART_HandleTypeDef {
  USART_TypeDef* Instance;
  UART_InitTypeDef Init;
  volatile HAL_UART_StateTypeDef gState;
  volatile std::uint32_t ErrorCode;
  HAL_LockTypeDef Lock;
};

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart);
void HAL_UART_MspInit(UART_HandleTypeDef* huart);
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const std::uint8_t* pData,
                                    std::uint16_t Size, std::uint32_t Timeout);

}  // extern "C"

#include "cmsis_core.h"

#endif  // QUARVEL_PLATFORM_STM32F4XX_HAL_H
