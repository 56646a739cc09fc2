// The vector table at the start of flash, word by word: initial stack pointer, reset entry,
// the system exceptions and the 85 device-interrupt slots of the STM32F401xE.
#include <elf.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "target_build.h"

namespace {

constexpr std::uint64_t flash_start = 0x08000000U;
constexpr std::size_t vector_words = 101;
constexpr std::size_t first_device_word = 16;

// System exceptions by vector word; words 7 to 10 and 13 are reserved.
constexpr std::array<std::pair<std::size_t, const char*>, 9> system_exceptions{{
    {2, "NMI_Handler"},
    {3, "HardFault_Handler"},
    {4, "MemManage_Handler"},
    {5, "BusFault_Handler"},
    {6, "UsageFault_Handler"},
    {11, "SVC_Handler"},
    {12, "DebugMon_Handler"},
    {14, "PendSV_Handler"},
    {15, "SysTick_Handler"},
}};

// Device interrupts that the STM32F401xE defines, by interrupt number; the others are reserved.
constexpr std::array<std::pair<std::size_t, const char*>, 56> device_interrupts{{
    {0, "WWDG_IRQHandler"},
    {1, "PVD_IRQHandler"},
    {2, "TAMP_STAMP_IRQHandler"},
    {3, "RTC_WKUP_IRQHandler"},
    {4, "FLASH_IRQHandler"},
    {5, "RCC_IRQHandler"},
    {6, "EXTI0_IRQHandler"},
    {7, "EXTI1_IRQHandler"},
    {8, "EXTI2_IRQHandler"},
    {9, "EXTI3_IRQHandler"},
    {10, "EXTI4_IRQHandler"},
    {11, "DMA1_Stream0_IRQHandler"},
    {12, "DMA1_Stream1_IRQHandler"},
    {13, "DMA1_Stream2_IRQHandler"},
    {14, "DMA1_Stream3_IRQHandler"},
    {15, "DMA1_Stream4_IRQHandler"},
    {16, "DMA1_Stream5_IRQHandler"},
    {17, "DMA1_Stream6_IRQHandler"},
    {18, "ADC_IRQHandler"},
    {23, "EXTI9_5_IRQHandler"},
    {24, "TIM1_BRK_TIM9_IRQHandler"},
    {25, "TIM1_UP_TIM10_IRQHandler"},
    {26, "TIM1_TRG_COM_TIM11_IRQHandler"},
    {27, "TIM1_CC_IRQHandler"},
    {28, "TIM2_IRQHandler"},
    {29, "TIM3_IRQHandler"},
    {30, "TIM4_IRQHandler"},
    {31, "I2C1_EV_IRQHandler"},
    {32, "I2C1_ER_IRQHandler"},
    {33, "I2C2_EV_IRQHandler"},
    {34, "I2C2_ER_IRQHandler"},
    {35, "SPI1_IRQHandler"},
    {36, "SPI2_IRQHandler"},
    {37, "USART1_IRQHandler"},
    {38, "USART2_IRQHandler"},
    {40, "EXTI15_10_IRQHandler"},
    {41, "RTC_Alarm_IRQHandler"},
    {42, "OTG_FS_WKUP_IRQHandler"},
    {47, "DMA1_Stream7_IRQHandler"},
    {49, "SDIO_IRQHandler"},
    {50, "TIM5_IRQHandler"},
    {51, "SPI3_IRQHandler"},
    {56, "DMA2_Stream0_IRQHandler"},
    {57, "DMA2_Stream1_IRQHandler"},
    {58, "DMA2_Stream2_IRQHandler"},
    {59, "DMA2_Stream3_IRQHandler"},
    {60, "DMA2_Stream4_IRQHandler"},
    {67, "OTG_FS_IRQHandler"},
    {68, "DMA2_Stream5_IRQHandler"},
    {69, "DMA2_Stream6_IRQHandler"},
    {70, "DMA2_Stream7_IRQHandler"},
    {71, "USART6_IRQHandler"},
    {72, "I2C3_EV_IRQHandler"},
    {73, "I2C3_ER_IRQHandler"},
    {81, "FPU_IRQHandler"},
    {84, "SPI4_IRQHandler"},
}};

// Handler symbol expected in each word, empty for the initial stack pointer (word 0) and for
// the reserved slots.
std::array<std::string, vector_words> expected_handlers() {
  std::array<std::string, vector_words> names{};
  names[1] = "Reset_Handler";
  for (const auto& [word, name] : system_exceptions) {
    names[word] = name;
  }
  for (const auto& [irq, name] : device_interrupts) {
    names[first_device_word + irq] = name;
  }
  return names;
}

// A Thumb code address as the processor expects it in a vector: bit 0 set.
std::uint64_t thumb(std::uint64_t address) {
  return address | 1U;
}

class VectorTableTest : public TargetBuildTest {
 protected:
  static std::uint32_t vector(std::size_t word) {
    const auto value = image().word_at(flash_start + 4 * word);
    if (!value) {
      ADD_FAILURE() << "vector word " << word << " is not in the image's flash contents";
      return 0xFFFFFFFFU;
    }
    return *value;
  }
};

TEST_F(VectorTableTest, TableIsTheFirst101WordsOfFlash) {
  const auto table = image().external_symbol("g_pfnVectors");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->value, flash_start);
  EXPECT_EQ(table->size, 4 * vector_words);
  const ElfSection* section = image().section(".isr_vector");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->address, flash_start);
}

TEST_F(VectorTableTest, InitialStackPointerIsTheTopOfRam) {
  EXPECT_EQ(vector(0), 0x20018000U);
  EXPECT_EQ(vector(0), image_symbol("_estack"));
}

TEST_F(VectorTableTest, ResetSlotIsTheImageEntry) {
  EXPECT_EQ(vector(1), thumb(image_symbol("Reset_Handler")));
  EXPECT_EQ(thumb(image().entry()), vector(1));
}

TEST_F(VectorTableTest, ReservedSlotsHoldZero) {
  const auto names = expected_handlers();
  int reserved = 0;
  for (std::size_t word = 1; word < vector_words; ++word) {
    if (names[word].empty()) {
      ++reserved;
      EXPECT_EQ(vector(word), 0U) << "reserved vector word " << word;
    }
  }
  EXPECT_EQ(reserved, 5 + 29);  // 5 system slots, 29 undefined device interrupts
}

// The fault, supervisor-call, debug-monitor, pend and tick slots reach the board's own
// handlers, which replace the start-up module's weak defaults.
TEST_F(VectorTableTest, SystemExceptionSlotsReachTheBoardsHandlers) {
  const std::uint64_t default_handler = image_symbol("Default_Handler");
  for (const auto& [word, name] : system_exceptions) {
    const auto handler = image().external_symbol(name);
    ASSERT_TRUE(handler) << name;
    EXPECT_EQ(handler->bind, STB_GLOBAL) << name << " is still the weak default";
    EXPECT_EQ(handler->type, STT_FUNC) << name;
    EXPECT_NE(thumb(handler->value), thumb(default_handler)) << name;
    EXPECT_EQ(vector(word), thumb(handler->value)) << "vector word " << word << ", " << name;
  }
}

// No module defines a device-interrupt handler: each named slot is a weak name that resolves to
// Default_Handler.
TEST_F(VectorTableTest, DeviceInterruptSlotsReachDefaultHandlerThroughTheirWeakNames) {
  const std::uint64_t default_handler = thumb(image_symbol("Default_Handler"));
  for (const auto& [irq, name] : device_interrupts) {
    const auto handler = image().external_symbol(name);
    ASSERT_TRUE(handler) << name;
    EXPECT_EQ(handler->bind, STB_WEAK) << name;
    EXPECT_EQ(thumb(handler->value), default_handler) << name;
    EXPECT_EQ(vector(first_device_word + irq), default_handler)
        << "vector word " << first_device_word + irq << ", interrupt " << irq << ", " << name;
  }
}

// The handlers that stop the board are a branch to themselves (b.n ., 0xE7FE); those that have
// nothing to do return at once (bx lr, 0x4770).
TEST_F(VectorTableTest, HandlersStopOrReturnAsTheirExceptionRequires) {
  constexpr std::uint16_t branch_to_self = 0xE7FEU;
  constexpr std::uint16_t return_to_caller = 0x4770U;
  const std::array<std::pair<const char*, std::uint16_t>, 9> handlers{{
      {"Default_Handler", branch_to_self},
      {"NMI_Handler", branch_to_self},
      {"HardFault_Handler", branch_to_self},
      {"MemManage_Handler", branch_to_self},
      {"BusFault_Handler", branch_to_self},
      {"UsageFault_Handler", branch_to_self},
      {"SVC_Handler", return_to_caller},
      {"DebugMon_Handler", return_to_caller},
      {"PendSV_Handler", return_to_caller},
  }};
  for (const auto& [name, first_instruction] : handlers) {
    const auto code = image().halfword_at(image_symbol(name) & ~std::uint64_t{1});
    ASSERT_TRUE(code) << name;
    EXPECT_EQ(*code, first_instruction) << name;
  }
}

}  // namespace
