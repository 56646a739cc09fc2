// The board hooks are bound by name at link time: the image's definitions are the board's own,
// not the platform's weak defaults.
#include <elf.h>

#include "target_build.h"

namespace {

using BoardHooksTest = TargetBuildTest;

TEST_F(BoardHooksTest, BoardHooksReplaceThePlatformDefaults) {
  for (const char* name : {"HAL_MspInit", "HAL_I2C_MspInit", "HAL_UART_MspInit"}) {
    const auto symbol = image().external_symbol(name);
    ASSERT_TRUE(symbol) << name;
    EXPECT_EQ(symbol->bind, STB_GLOBAL) << name << " is still the platform's weak default";
  }
}

}  // namespace
