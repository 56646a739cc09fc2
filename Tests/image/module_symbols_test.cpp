// The application module main.o as the firmware link sees it: every function and global the
// system names, under its own unmangled name, the set-up functions local to the module, and the
// axis statistics left out of the image by the link.
#include <elf.h>

#include <cstdint>
#include <string>

#include "target_build.h"

namespace {

struct ModuleGlobal {
  const char* name;
  std::uint64_t size;  // bytes; 0: set by the platform's handle type, only checked to be non-zero
};

constexpr std::uint64_t spectrum_bytes = 256 * sizeof(float);

const char* const module_functions[] = {
    "main",
    "SystemClock_Config",
    "Error_Handler",
    "FftCal",
    "WinFuncCal",
    "calc_dc",
    "calc_ac",
    "calc_score",
    "BSP_I2C1_WriteReg",
    "BSP_I2C1_ReadReg",
    "acc_reg_write",
    "acc_reg_read",
    "fill_buffer",
    "monitor_acc",
    "my_wait",
    "_write",
};

// All of them start at zero: they must lie in the zero-initialised region.
const ModuleGlobal module_globals[] = {
    {"z_pow", 10 * spectrum_bytes},
    {"z_pow_ref", spectrum_bytes},
    {"z_pow_ave", spectrum_bytes},
    {"SCORE_REF", sizeof(float)},
    {"z_real", spectrum_bytes},
    {"z_imag", spectrum_bytes},
    {"WinFunc", spectrum_bytes},
    {"dc_x", sizeof(float)},
    {"dc_y", sizeof(float)},
    {"dc_z", sizeof(float)},
    {"ac_x", sizeof(float)},
    {"ac_y", sizeof(float)},
    {"ac_z", sizeof(float)},
    {"score_x", sizeof(float)},
    {"score_y", sizeof(float)},
    {"score_z", sizeof(float)},
    {"score_xyz", sizeof(float)},
    {"s00", 1},
    {"s01", 1},
    {"s10", 1},
    {"s11", 1},
    {"s20", 1},
    {"s21", 1},
    {"acc_x", 2},
    {"acc_y", 2},
    {"acc_z", 2},
    {"x_buffer", spectrum_bytes},
    {"y_buffer", spectrum_bytes},
    {"z_buffer", spectrum_bytes},
    {"input_user_buffer", 3 * spectrum_bytes},
    {"hi2c1", 0},
    {"huart2", 0},
};

const char* const local_set_up_functions[] = {"MX_GPIO_Init", "MX_USART2_UART_Init",
                                              "MX_I2C1_Init"};

const char* const axis_statistics[] = {"calc_dc", "calc_ac", "calc_score", "dc_x", "dc_y",
                                       "dc_z",    "ac_x",    "ac_y",       "ac_z", "score_x",
                                       "score_y", "score_z", "score_xyz"};

using ModuleSymbolsTest = TargetBuildTest;

TEST_F(ModuleSymbolsTest, ModuleDefinesEveryNamedFunctionWithCLinkage) {
  for (const char* name : module_functions) {
    const auto symbol = module().external_symbol(name);
    ASSERT_TRUE(symbol) << name << " is not defined under that name in main.o";
    EXPECT_EQ(symbol->bind, STB_GLOBAL) << name;
    EXPECT_EQ(symbol->type, STT_FUNC) << name;
  }
}

TEST_F(ModuleSymbolsTest, ModuleDefinesEveryNamedGlobalZeroInitialised) {
  for (const ModuleGlobal& expected : module_globals) {
    const auto symbol = module().external_symbol(expected.name);
    ASSERT_TRUE(symbol) << expected.name << " is not defined under that name in main.o";
    EXPECT_EQ(symbol->bind, STB_GLOBAL) << expected.name;
    EXPECT_EQ(symbol->type, STT_OBJECT) << expected.name;
    if (expected.size != 0) {
      EXPECT_EQ(symbol->size, expected.size) << expected.name;
    } else {
      EXPECT_GT(symbol->size, 0U) << expected.name;
    }
    ASSERT_LT(symbol->section, module().sections().size()) << expected.name;
    EXPECT_EQ(module().section_at(symbol->section).type, SHT_NOBITS)
        << expected.name << " is not in the zero-initialised region";
  }
}

TEST_F(ModuleSymbolsTest, SetUpFunctionsAreLocalToTheModule) {
  for (const char* name : local_set_up_functions) {
    const auto symbols = module().symbols_named(name);
    ASSERT_EQ(symbols.size(), 1U) << name << " should be one local function of main.o";
    EXPECT_EQ(symbols.front().bind, STB_LOCAL) << name;
    EXPECT_EQ(symbols.front().type, STT_FUNC) << name;
    EXPECT_FALSE(image().external_symbol(name)) << name << " is visible outside the module";
  }
}

// Nothing references them, so the link's section garbage collection drops them from the image.
TEST_F(ModuleSymbolsTest, AxisStatisticsAreInTheModuleButNotInTheImage) {
  for (const char* name : axis_statistics) {
    EXPECT_TRUE(module().external_symbol(name)) << name << " missing from main.o";
    EXPECT_TRUE(image().symbols_named(name).empty()) << name << " was linked into quarvel.elf";
  }
}

}  // namespace
