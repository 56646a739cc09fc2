// The rows of the board description against the STM32F401's bus matrix: each peripheral's window
// lies in its bus's part of the peripheral space, and its clock gate and reset bit are in that
// bus's RCC registers.
#include "board/board_description.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "peripherals/rcc_registers.h"

namespace quarvel::sim {
namespace {

struct BusFacts {
  Bus bus;
  std::uint32_t base;  // the bus's peripheral addresses: [base, end)
  std::uint32_t end;
  std::uint32_t enable_register;
  std::uint32_t reset_register;
};
constexpr BusFacts kBuses[] = {
    {Bus::Apb1, 0x40000000U, 0x40008000U, rcc::kApb1enr, rcc::kApb1rstr},
    {Bus::Apb2, 0x40010000U, 0x40014C00U, rcc::kApb2enr, rcc::kApb2rstr},
    {Bus::Ahb1, 0x40020000U, 0x40080000U, rcc::kAhb1enr, rcc::kAhb1rstr},
};

const BusFacts& facts(Bus bus) {
  for (const BusFacts& facts : kBuses) {
    if (facts.bus == bus) {
      return facts;
    }
  }
  throw std::out_of_range("no facts of the bus");
}

TEST(BoardDescription, EveryRowSitsOnItsBusAndIsGatedAndResetThere) {
  for (const PeripheralRow& row : board_peripherals()) {
    SCOPED_TRACE(std::string(row.name));
    const BusFacts& bus = facts(row.bus);
    EXPECT_GE(row.base, bus.base);
    EXPECT_LE(std::uint64_t{row.base} + row.size, bus.end);
    if (row.gate) {
      EXPECT_EQ(row.gate->rcc_offset, bus.enable_register);
    }
    if (row.reset) {
      EXPECT_EQ(row.reset->rcc_offset, bus.reset_register);
    }
  }
}

}  // namespace
}  // namespace quarvel::sim
