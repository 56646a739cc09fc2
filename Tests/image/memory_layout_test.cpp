// The memory layout that the start-up code and _sbrk rely on, read from the linked image: the
// linker symbols, their alignment, the heap limit and the initial contents of the system
// module's data.
#include <elf.h>

#include <array>
#include <cstdint>

#include "target_build.h"

namespace {

constexpr std::uint64_t flash_start = 0x08000000U;
constexpr std::uint64_t flash_end = flash_start + 0x80000U;  // 512 KiB
constexpr std::uint64_t ram_start = 0x20000000U;
constexpr std::uint64_t ram_end = ram_start + 0x18000U;  // 96 KiB

using MemoryLayoutTest = TargetBuildTest;

TEST_F(MemoryLayoutTest, StackStartsAtTheTopOfRam) {
  EXPECT_EQ(image_symbol("_estack"), ram_end);
}

// The copy and clear loops of Reset_Handler move whole words.
TEST_F(MemoryLayoutTest, DataBoundsAreWordAlignedAndTheHeapStartIsEightAligned) {
  for (const char* name : {"_sidata", "_sdata", "_edata", "_sbss", "_ebss"}) {
    EXPECT_EQ(image_symbol(name) % 4, 0U) << name;
  }
  const std::uint64_t end = image_symbol("_end");
  EXPECT_EQ(end % 8, 0U);
  EXPECT_GE(end, image_symbol("_ebss"));
  EXPECT_LT(end - image_symbol("_ebss"), 8U);
}

TEST_F(MemoryLayoutTest, StaticDataFillsRamFromItsStartWithoutGaps) {
  EXPECT_EQ(image_symbol("_sdata"), ram_start);
  EXPECT_EQ(image_symbol("_sbss"), image_symbol("_edata"));
  EXPECT_EQ(image_symbol("__bss_start__"), image_symbol("_sbss"));
  EXPECT_EQ(image_symbol("__bss_end__"), image_symbol("_ebss"));

  const ElfSection* data = image().section(".data");
  const ElfSection* bss = image().section(".bss");
  ASSERT_NE(data, nullptr);
  ASSERT_NE(bss, nullptr);
  EXPECT_EQ(data->address, image_symbol("_sdata"));
  EXPECT_EQ(data->address + data->size, image_symbol("_edata"));
  EXPECT_EQ(bss->address, image_symbol("_sbss"));
  EXPECT_EQ(bss->address + bss->size, image_symbol("_ebss"));
}

// The initial values of .data are loaded into flash at _sidata, after everything else in flash.
TEST_F(MemoryLayoutTest, InitialDataValuesLieInFlashAtSidataAfterTheRestOfTheImage) {
  const std::uint64_t sidata = image_symbol("_sidata");
  bool found = false;
  for (const ElfSegment& segment : image().segments()) {
    if (segment.type == PT_LOAD && segment.virtual_address == image_symbol("_sdata") &&
        segment.file_size > 0) {
      found = true;
      EXPECT_EQ(segment.physical_address, sidata);
      EXPECT_LE(segment.physical_address + segment.file_size, flash_end);
    }
  }
  EXPECT_TRUE(found) << "no loadable segment holds the initialised data";
  for (const ElfSection& section : image().sections()) {
    if ((section.flags & SHF_ALLOC) != 0 && section.type != SHT_NOBITS &&
        section.address >= flash_start && section.address < flash_end) {
      EXPECT_LE(section.address + section.size, sidata) << section.name;
    }
  }
}

TEST_F(MemoryLayoutTest, HeapLimitLeavesTheStackReservationBelowTheTopOfRam) {
  const std::uint64_t heap_size = image_symbol("_Min_Heap_Size");
  const std::uint64_t stack_size = image_symbol("_Min_Stack_Size");
  EXPECT_EQ(heap_size, 0x200U);
  EXPECT_GE(stack_size, 0x1000U) << "the deepest call chain needs about 3.4 KiB of stack";
  EXPECT_EQ(stack_size % 8, 0U);
  const std::uint64_t heap_limit = image_symbol("_estack") - stack_size;
  EXPECT_LE(image_symbol("_end") + heap_size, heap_limit);
}

// The runtime tables: nothing before the init hook, one compiler-runtime entry in each table.
// A second init entry would be a static initialiser of the firmware running before main.
TEST_F(MemoryLayoutTest, RuntimeTablesHoldOnlyTheCompilerRuntimesEntries) {
  const ElfSection* preinit = image().section(".preinit_array");
  EXPECT_TRUE(preinit == nullptr || preinit->size == 0);
  const ElfSection* init = image().section(".init_array");
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->size, 4U);
  const ElfSection* fini = image().section(".fini_array");
  ASSERT_NE(fini, nullptr);
  EXPECT_EQ(fini->size, 4U);
}

// SystemInit runs before the data copy, so the clock value main sees is the one in the data
// image; the prescaler tables are constants in flash.
TEST_F(MemoryLayoutTest, ClockBookkeepingStartsAtTheResetClock) {
  const std::uint64_t clock = image_symbol("SystemCoreClock");
  EXPECT_GE(clock, image_symbol("_sdata"));
  EXPECT_LT(clock, image_symbol("_edata"));
  EXPECT_EQ(image().word_at(clock), 16000000U);

  const std::array<std::uint8_t, 16> ahb{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
  const std::array<std::uint8_t, 8> apb{0, 0, 0, 0, 1, 2, 3, 4};
  const auto expect_table = [](const char* name, const auto& expected) {
    const auto table = image().external_symbol(name);
    ASSERT_TRUE(table) << name;
    EXPECT_EQ(table->size, expected.size()) << name;
    EXPECT_GE(table->value, flash_start) << name << " is not a constant in flash";
    EXPECT_LT(table->value, flash_end) << name << " is not a constant in flash";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(image().byte_at(table->value + i), expected[i]) << name << "[" << i << "]";
    }
  };
  expect_table("AHBPrescTable", ahb);
  expect_table("APBPrescTable", apb);
}

}  // namespace
