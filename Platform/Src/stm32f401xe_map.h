// Register map of the parts of the STM32F401xE and its Cortex-M4 core that the platform layer
// drives (RM0368, ARMv7-M). Private to Platform/Src: nothing above the platform includes it.
// Each block is laid out at the offsets of the manual; the static_asserts pin them down.
#ifndef QUARVEL_PLATFORM_STM32F401XE_MAP_H
#define QUARVEL_PLATFORM_STM32F401XE_MAP_H

#include <cstddef>
#include <cstdint>

#include "stm32f4xx_hal.h"

using reg32 = volatile std::uint32_t;

// Read-modify-write of the bits in `clear`, then `set`.
inline void modify(reg32& reg, std::uint32_t clear, std::uint32_t set) {
  reg = (reg & ~clear) | set;
}

// Reads a register only for the side effect of the read: it completes an earlier write on the
// bus, or clears status flags.
inline void read_back(const reg32& reg) {
  [[maybe_unused]] const std::uint32_t value = reg;
}

// ---- Device peripherals --------------------------------------------------------------------

struct RCC_TypeDef {
  reg32 CR;               // 0x00 clock control
  reg32 PLLCFGR;          // 0x04 PLL configuration
  reg32 CFGR;             // 0x08 clock configuration
  reg32 CIR;              // 0x0C clock interrupt
  reg32 AHB1RSTR;         // 0x10
  reg32 AHB2RSTR;         // 0x14
  std::uint32_t gap0[2];  // 0x18
  reg32 APB1RSTR;         // 0x20
  reg32 APB2RSTR;         // 0x24
  std::uint32_t gap1[2];  // 0x28
  reg32 AHB1ENR;          // 0x30 peripheral clock enables
  reg32 AHB2ENR;          // 0x34
  std::uint32_t gap2[2];  // 0x38
  reg32 APB1ENR;          // 0x40
  reg32 APB2ENR;          // 0x44
};
static_assert(offsetof(RCC_TypeDef, PLLCFGR) == 0x04);
static_assert(offsetof(RCC_TypeDef, CFGR) == 0x08);
static_assert(offsetof(RCC_TypeDef, APB1RSTR) == 0x20);
static_assert(offsetof(RCC_TypeDef, AHB1ENR) == 0x30);
static_assert(offsetof(RCC_TypeDef, APB1ENR) == 0x40);
static_assert(offsetof(RCC_TypeDef, APB2ENR) == 0x44);

namespace rcc_cr {
constexpr std::uint32_t HSION = 1U << 0;
constexpr std::uint32_t HSIRDY = 1U << 1;
constexpr unsigned HSITRIM_POS = 3U;
constexpr std::uint32_t HSITRIM = 0x1FU << HSITRIM_POS;
constexpr std::uint32_t HSERDY = 1U << 17;
constexpr std::uint32_t PLLON = 1U << 24;
constexpr std::uint32_t PLLRDY = 1U << 25;
}  // namespace rcc_cr

namespace rcc_pllcfgr {
constexpr std::uint32_t PLLM = 0x3FU << 0;
constexpr unsigned PLLN_POS = 6U;
constexpr std::uint32_t PLLN = 0x1FFU << PLLN_POS;
constexpr unsigned PLLP_POS = 16U;
constexpr std::uint32_t PLLP = 0x3U << PLLP_POS;  // 0: /2, 1: /4, 2: /6, 3: /8
constexpr std::uint32_t PLLSRC = 1U << 22;        // 0: HSI, 1: HSE
constexpr unsigned PLLQ_POS = 24U;
constexpr std::uint32_t PLLQ = 0xFU << PLLQ_POS;
}  // namespace rcc_pllcfgr

namespace rcc_cfgr {
constexpr std::uint32_t SW = 0x3U << 0;
constexpr unsigned SWS_POS = 2U;
constexpr std::uint32_t SWS = 0x3U << SWS_POS;
constexpr unsigned HPRE_POS = 4U;
constexpr std::uint32_t HPRE = 0xFU << HPRE_POS;
constexpr unsigned PPRE1_POS = 10U;
constexpr std::uint32_t PPRE1 = 0x7U << PPRE1_POS;
constexpr unsigned PPRE2_POS = 13U;
constexpr std::uint32_t PPRE2 = 0x7U << PPRE2_POS;
constexpr std::uint32_t PPRE_DIV16 = 0x7U;  // field value of the slowest APB clock
}  // namespace rcc_cfgr

struct FLASH_TypeDef {
  reg32 ACR;      // 0x00 access control
  reg32 KEYR;     // 0x04
  reg32 OPTKEYR;  // 0x08
  reg32 SR;       // 0x0C
  reg32 CR;       // 0x10
  reg32 OPTCR;    // 0x14
};
static_assert(offsetof(FLASH_TypeDef, OPTCR) == 0x14);

namespace flash_acr {
constexpr std::uint32_t LATENCY = 0xFU << 0;
constexpr std::uint32_t PRFTEN = 1U << 8;
constexpr std::uint32_t ICEN = 1U << 9;
constexpr std::uint32_t DCEN = 1U << 10;
}  // namespace flash_acr

struct PWR_TypeDef {
  reg32 CR;   // 0x00 power control
  reg32 CSR;  // 0x04 power control/status
};

namespace pwr_cr {
constexpr unsigned VOS_POS = 14U;
constexpr std::uint32_t VOS = 0x3U << VOS_POS;
}  // namespace pwr_cr

struct GPIO_TypeDef {
  reg32 MODER;    // 0x00 mode: 2 bits per pin
  reg32 OTYPER;   // 0x04 output type: 1 bit per pin
  reg32 OSPEEDR;  // 0x08 output speed: 2 bits per pin
  reg32 PUPDR;    // 0x0C pull-up/pull-down: 2 bits per pin
  reg32 IDR;      // 0x10 input data
  reg32 ODR;      // 0x14 output data
  reg32 BSRR;     // 0x18 bit set (low half) / reset (high half), write-only
  reg32 LCKR;     // 0x1C
  reg32 AFR[2];   // 0x20 alternate function: 4 bits per pin, pins 0-7 then 8-15
};
static_assert(offsetof(GPIO_TypeDef, IDR) == 0x10);
static_assert(offsetof(GPIO_TypeDef, BSRR) == 0x18);
static_assert(offsetof(GPIO_TypeDef, AFR) == 0x20);

struct EXTI_TypeDef {
  reg32 IMR;    // 0x00 interrupt mask (1 = unmasked)
  reg32 EMR;    // 0x04 event mask
  reg32 RTSR;   // 0x08 rising-edge trigger
  reg32 FTSR;   // 0x0C falling-edge trigger
  reg32 SWIER;  // 0x10
  reg32 PR;     // 0x14 pending
};
static_assert(offsetof(EXTI_TypeDef, PR) == 0x14);

struct SYSCFG_TypeDef {
  reg32 MEMRMP;           // 0x00
  reg32 PMC;              // 0x04
  reg32 EXTICR[4];        // 0x08 port of each external-interrupt line: 4 bits per line
  std::uint32_t gap0[2];  // 0x18
  reg32 CMPCR;            // 0x20
};
static_assert(offsetof(SYSCFG_TypeDef, EXTICR) == 0x08);
static_assert(offsetof(SYSCFG_TypeDef, CMPCR) == 0x20);

struct I2C_TypeDef {
  reg32 CR1;    // 0x00
  reg32 CR2;    // 0x04
  reg32 OAR1;   // 0x08 own address 1
  reg32 OAR2;   // 0x0C own address 2
  reg32 DR;     // 0x10 data
  reg32 SR1;    // 0x14 status 1
  reg32 SR2;    // 0x18 status 2
  reg32 CCR;    // 0x1C clock control
  reg32 TRISE;  // 0x20 maximum rise time
  reg32 FLTR;   // 0x24 noise filters
};
static_assert(offsetof(I2C_TypeDef, SR1) == 0x14);
static_assert(offsetof(I2C_TypeDef, FLTR) == 0x24);

namespace i2c_cr1 {
constexpr std::uint32_t PE = 1U << 0;
constexpr std::uint32_t ENGC = 1U << 6;
constexpr std::uint32_t NOSTRETCH = 1U << 7;
constexpr std::uint32_t START = 1U << 8;
constexpr std::uint32_t STOP = 1U << 9;
constexpr std::uint32_t ACK = 1U << 10;
constexpr std::uint32_t POS = 1U << 11;
constexpr std::uint32_t SWRST = 1U << 15;
}  // namespace i2c_cr1

namespace i2c_oar {
constexpr std::uint32_t OAR1_ADD = 0x3FFU << 0;
constexpr std::uint32_t OAR1_KEEP_SET = 1U << 14;  // the manual requires software to keep it 1
constexpr std::uint32_t OAR2_ENDUAL = 1U << 0;
constexpr std::uint32_t OAR2_ADD2 = 0x7FU << 1;
}  // namespace i2c_oar

namespace i2c_sr1 {
constexpr std::uint32_t SB = 1U << 0;
constexpr std::uint32_t ADDR = 1U << 1;
constexpr std::uint32_t BTF = 1U << 2;
constexpr std::uint32_t RXNE = 1U << 6;
constexpr std::uint32_t TXE = 1U << 7;
constexpr std::uint32_t AF = 1U << 10;
// Flags cleared by writing 0 (BERR, ARLO, AF, OVR, PECERR, TIMEOUT, SMBALERT); writing 1
// leaves them alone.
constexpr std::uint32_t WRITE_ZERO_TO_CLEAR = 0xDF00U;
}  // namespace i2c_sr1

namespace i2c_sr2 {
constexpr std::uint32_t BUSY = 1U << 1;
}  // namespace i2c_sr2

namespace i2c_ccr {
constexpr std::uint32_t CCR = 0xFFFU << 0;  // standard mode: SCL high = low = CCR x T(PCLK1)
}  // namespace i2c_ccr

struct USART_TypeDef {
  reg32 SR;    // 0x00 status
  reg32 DR;    // 0x04 data
  reg32 BRR;   // 0x08 baud rate
  reg32 CR1;   // 0x0C
  reg32 CR2;   // 0x10
  reg32 CR3;   // 0x14
  reg32 GTPR;  // 0x18
};
static_assert(offsetof(USART_TypeDef, BRR) == 0x08);
static_assert(offsetof(USART_TypeDef, GTPR) == 0x18);

namespace usart_sr {
constexpr std::uint32_t TC = 1U << 6;
constexpr std::uint32_t TXE = 1U << 7;
}  // namespace usart_sr

namespace usart_cr1 {
constexpr std::uint32_t RE = 1U << 2;
constexpr std::uint32_t TE = 1U << 3;
constexpr std::uint32_t PS = 1U << 9;
constexpr std::uint32_t PCE = 1U << 10;
constexpr std::uint32_t M = 1U << 12;
constexpr std::uint32_t UE = 1U << 13;
constexpr std::uint32_t OVER8 = 1U << 15;
}  // namespace usart_cr1

namespace usart_cr2 {
constexpr std::uint32_t STOP = 0x3U << 12;
constexpr std::uint32_t CLKEN = 1U << 11;
constexpr std::uint32_t LINEN = 1U << 14;
}  // namespace usart_cr2

namespace usart_cr3 {
constexpr std::uint32_t IREN = 1U << 1;
constexpr std::uint32_t HDSEL = 1U << 3;
constexpr std::uint32_t SCEN = 1U << 5;
constexpr std::uint32_t RTSE = 1U << 8;
constexpr std::uint32_t CTSE = 1U << 9;
}  // namespace usart_cr3

// ---- Cortex-M4 system control space ---------------------------------------------------------

struct SysTick_TypeDef {
  reg32 CTRL;   // 0x00 control and status
  reg32 LOAD;   // 0x04 reload value
  reg32 VAL;    // 0x08 current value
  reg32 CALIB;  // 0x0C calibration
};

namespace systick_ctrl {
constexpr std::uint32_t ENABLE = 1U << 0;
constexpr std::uint32_t TICKINT = 1U << 1;
constexpr std::uint32_t CLKSOURCE = 1U << 2;  // 1: processor clock (HCLK)
}  // namespace systick_ctrl
constexpr std::uint32_t SYSTICK_LOAD_MAX = 0x00FFFFFFU;

struct SCB_TypeDef {
  reg32 CPUID;             // 0x00
  reg32 ICSR;              // 0x04
  reg32 VTOR;              // 0x08
  reg32 AIRCR;             // 0x0C application interrupt and reset control
  reg32 SCR;               // 0x10
  reg32 CCR;               // 0x14
  reg32 SHPR[3];           // 0x18 system handler priorities, handlers 4-15, a byte each
  reg32 SHCSR;             // 0x24
  reg32 CFSR;              // 0x28
  reg32 HFSR;              // 0x2C
  reg32 DFSR;              // 0x30
  reg32 MMFAR;             // 0x34
  reg32 BFAR;              // 0x38
  reg32 AFSR;              // 0x3C
  std::uint32_t gap0[18];  // 0x40 processor feature identification
  reg32 CPACR;             // 0x88 coprocessor access control
};
static_assert(offsetof(SCB_TypeDef, AIRCR) == 0x0C);
static_assert(offsetof(SCB_TypeDef, SHPR) == 0x18);
static_assert(offsetof(SCB_TypeDef, CPACR) == 0x88);

namespace scb_aircr {
constexpr std::uint32_t VECTKEY = 0x05FAU << 16;  // write key; reads return 0xFA05
constexpr std::uint32_t VECTKEY_FIELD = 0xFFFFU << 16;
constexpr unsigned PRIGROUP_POS = 8U;
constexpr std::uint32_t PRIGROUP = 0x7U << PRIGROUP_POS;
}  // namespace scb_aircr

struct NVIC_TypeDef {
  reg32 ISER[8];           // 0x000 set-enable
  std::uint32_t gap0[24];  // 0x020
  reg32 ICER[8];           // 0x080 clear-enable
  std::uint32_t gap1[24];  // 0x0A0
  reg32 ISPR[8];           // 0x100 set-pending
  std::uint32_t gap2[24];  // 0x120
  reg32 ICPR[8];           // 0x180 clear-pending
  std::uint32_t gap3[24];  // 0x1A0
  reg32 IABR[8];           // 0x200 active
  std::uint32_t gap4[56];  // 0x220
  reg32 IPR[60];           // 0x300 priorities, a byte per interrupt
};
static_assert(offsetof(NVIC_TypeDef, ICER) == 0x080);
static_assert(offsetof(NVIC_TypeDef, IABR) == 0x200);
static_assert(offsetof(NVIC_TypeDef, IPR) == 0x300);

// Priority bits the STM32F4 implements: the top four of each priority byte.
constexpr unsigned NVIC_PRIO_BITS = 4U;
// Device interrupts of the STM32F401xE (vector table slots 16 to 100).
constexpr std::int32_t DEVICE_IRQ_COUNT = 85;
constexpr std::int32_t SysTick_IRQn = -1;

// ---- Instances -----------------------------------------------------------------------------

constexpr std::uintptr_t GPIOA_BASE = 0x40020000U;
constexpr std::uintptr_t GPIO_PORT_STRIDE = 0x400U;  // port n at GPIOA_BASE + n * stride

// Registers live at fixed addresses: the integer-to-pointer cast is the point.
template <typename Block>
inline Block& block_at(std::uintptr_t address) {
  return *reinterpret_cast<Block*>(address);  // NOLINT(performance-no-int-to-ptr)
}

inline RCC_TypeDef& rcc() {
  return block_at<RCC_TypeDef>(0x40023800U);
}
inline FLASH_TypeDef& flash() {
  return block_at<FLASH_TypeDef>(0x40023C00U);
}
inline PWR_TypeDef& pwr() {
  return block_at<PWR_TypeDef>(0x40007000U);
}
inline SYSCFG_TypeDef& syscfg() {
  return block_at<SYSCFG_TypeDef>(0x40013800U);
}
inline EXTI_TypeDef& exti() {
  return block_at<EXTI_TypeDef>(0x40013C00U);
}
inline SysTick_TypeDef& systick() {
  return block_at<SysTick_TypeDef>(0xE000E010U);
}
inline NVIC_TypeDef& nvic() {
  return block_at<NVIC_TypeDef>(0xE000E100U);
}
inline SCB_TypeDef& scb() {
  return block_at<SCB_TypeDef>(0xE000ED00U);
}

#endif  // QUARVEL_PLATFORM_STM32F401XE_MAP_H
