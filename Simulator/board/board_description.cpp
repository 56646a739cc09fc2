#include "board/board_description.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "board/chip.h"
#include "peripherals/crc.h"
#include "peripherals/exti.h"
#include "peripherals/flash_interface.h"
#include "peripherals/gpio.h"
#include "peripherals/i2c.h"
#include "peripherals/iwdg.h"
#include "peripherals/pwr.h"
#include "peripherals/rcc.h"
#include "peripherals/rcc_registers.h"
#include "peripherals/syscfg.h"
#include "peripherals/usart.h"
#include "peripherals/wwdg.h"

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kWindow = 0x400;  // every peripheral here decodes 1 KiB

// ---- Factories: each makes one row's model from the models above it. ----

std::unique_ptr<Peripheral> make_rcc(const PeripheralRow& row, Chip& chip) {
  return std::make_unique<Rcc>(row.name, chip.timeline(), chip.diagnostics());
}

std::unique_ptr<Peripheral> make_flash(const PeripheralRow& row, Chip& chip) {
  return std::make_unique<FlashInterface>(row.name, chip.diagnostics(), chip.get<Rcc>("RCC"));
}

std::unique_ptr<Peripheral> make_pwr(const PeripheralRow& row, Chip& chip) {
  return std::make_unique<Pwr>(row.name, chip.diagnostics(), chip.get<Rcc>("RCC"));
}

std::unique_ptr<Peripheral> make_iwdg(const PeripheralRow& row, Chip& chip) {
  return std::make_unique<Iwdg>(row.name, chip.timeline(), chip.diagnostics(),
                                chip.get<Rcc>("RCC"));
}

std::unique_ptr<Peripheral> make_wwdg(const PeripheralRow& row, Chip& chip) {
  return std::make_unique<Wwdg>(row.name, chip.timeline(), chip.diagnostics(),
                                chip.get<Rcc>("RCC"));
}

std::unique_ptr<Peripheral> make_crc(const PeripheralRow& row, Chip& chip) {
  return std::make_unique<Crc>(row.name, chip.diagnostics());
}

std::unique_ptr<Peripheral> make_gpio(const PeripheralRow& row, Chip& chip) {
  return std::make_unique<Gpio>(row.name, chip.diagnostics());
}

std::unique_ptr<Peripheral> make_syscfg(const PeripheralRow& row, Chip& chip) {
  return std::make_unique<Syscfg>(row.name, chip.diagnostics());
}

// EXTI sees the input edges of every GPIO port above it, routed by SYSCFG.
std::unique_ptr<Peripheral> make_exti(const PeripheralRow& row, Chip& chip) {
  auto exti = std::make_unique<Exti>(row.name, chip.diagnostics(), chip.get<Syscfg>("SYSCFG"));
  chip.for_each<Gpio>([&exti](Gpio& port) {
    port.add_input_edge_listener([&exti = *exti, &port](int pin, bool level) {
      exti.input_edge(port.port_index(), pin, level);
    });
  });
  return exti;
}

std::unique_ptr<Peripheral> make_usart(const PeripheralRow& row, Chip& chip) {
  return std::make_unique<Usart>(row.name, chip.timeline(), chip.diagnostics(), chip.clocks(),
                                 chip.pin(row.pins.at(0)), chip.pin(row.pins.at(1)));
}

std::unique_ptr<Peripheral> make_i2c(const PeripheralRow& row, Chip& chip) {
  return std::make_unique<I2c>(row.name, chip.timeline(), chip.diagnostics(), chip.clocks(),
                               chip.pin(row.pins.at(0)), chip.pin(row.pins.at(1)));
}

// ---- The table. A row may use the models of the rows above it. ----

const std::vector<PeripheralRow>& table() {
  static const std::vector<PeripheralRow> rows{
      {.name = "RCC",
       .base = 0x40023800,
       .size = kWindow,
       .bus = Bus::Ahb1,
       .irqs = {5},
       .make = make_rcc},
      {.name = "FLASH", .base = 0x40023C00, .size = kWindow, .bus = Bus::Ahb1, .make = make_flash},
      {.name = "PWR",
       .base = 0x40007000,
       .size = kWindow,
       .bus = Bus::Apb1,
       .gate = ClockGate{rcc::kApb1enr, 28},
       .reset = ResetLine{rcc::kApb1rstr, 28},
       .make = make_pwr},
      {.name = "GPIOA",
       .base = 0x40020000,
       .size = kWindow,
       .bus = Bus::Ahb1,
       .gate = ClockGate{rcc::kAhb1enr, 0},
       .reset = ResetLine{rcc::kAhb1rstr, 0},
       .make = make_gpio},
      {.name = "GPIOB",
       .base = 0x40020400,
       .size = kWindow,
       .bus = Bus::Ahb1,
       .gate = ClockGate{rcc::kAhb1enr, 1},
       .reset = ResetLine{rcc::kAhb1rstr, 1},
       .make = make_gpio},
      {.name = "GPIOC",
       .base = 0x40020800,
       .size = kWindow,
       .bus = Bus::Ahb1,
       .gate = ClockGate{rcc::kAhb1enr, 2},
       .reset = ResetLine{rcc::kAhb1rstr, 2},
       .make = make_gpio},
      {.name = "GPIOH",
       .base = 0x40021C00,
       .size = kWindow,
       .bus = Bus::Ahb1,
       .gate = ClockGate{rcc::kAhb1enr, 7},
       .reset = ResetLine{rcc::kAhb1rstr, 7},
       .make = make_gpio},
      {.name = "SYSCFG",
       .base = 0x40013800,
       .size = kWindow,
       .bus = Bus::Apb2,
       .gate = ClockGate{rcc::kApb2enr, 14},
       .reset = ResetLine{rcc::kApb2rstr, 14},
       .make = make_syscfg},
      // EXTI0-4, EXTI9_5, EXTI15_10, and the PVD, RTC alarm, OTG FS wake-up, tamper and RTC
      // wake-up lines. Without a clock gate, its accesses do not wait for APB2 (memory_map.h).
      {.name = "EXTI",
       .base = 0x40013C00,
       .size = kWindow,
       .bus = Bus::Apb2,
       .irqs = {6, 7, 8, 9, 10, 23, 40, 1, 41, 42, 2, 3},
       .make = make_exti},
      {.name = "USART2",
       .base = 0x40004400,
       .size = kWindow,
       .bus = Bus::Apb1,
       .gate = ClockGate{rcc::kApb1enr, 17},
       .reset = ResetLine{rcc::kApb1rstr, 17},
       .irqs = {38},
       .pins = {{.port = 'A', .pin = 2, .alternate = 7, .signal = "TX"},
                {.port = 'A', .pin = 3, .alternate = 7, .signal = "RX"}},
       .make = make_usart},
      // The independent watchdog has no clock gate or reset bit: it runs on the LSI.
      {.name = "IWDG", .base = 0x40003000, .size = kWindow, .bus = Bus::Apb1, .make = make_iwdg},
      {.name = "CRC",
       .base = 0x40023000,
       .size = kWindow,
       .bus = Bus::Ahb1,
       .gate = ClockGate{rcc::kAhb1enr, 12},
       .reset = ResetLine{rcc::kAhb1rstr, 12},
       .make = make_crc},
      {.name = "WWDG",
       .base = 0x40002C00,
       .size = kWindow,
       .bus = Bus::Apb1,
       .gate = ClockGate{rcc::kApb1enr, 11},
       .reset = ResetLine{rcc::kApb1rstr, 11},
       .irqs = {0},  // early wakeup
       .make = make_wwdg},
      {.name = "I2C1",
       .base = 0x40005400,
       .size = kWindow,
       .bus = Bus::Apb1,
       .gate = ClockGate{rcc::kApb1enr, 21},
       .reset = ResetLine{rcc::kApb1rstr, 21},
       .irqs = {31, 32},  // event, error
       .pins = {{.port = 'B', .pin = 8, .alternate = 4, .signal = "SCL"},
                {.port = 'B', .pin = 9, .alternate = 4, .signal = "SDA"}},
       .make = make_i2c},
  };
  return rows;
}

}  // namespace

std::span<const PeripheralRow> board_peripherals() {
  return table();
}

std::vector<PeripheralRow> board_peripherals(std::initializer_list<std::string_view> names) {
  std::vector<PeripheralRow> rows;
  for (const PeripheralRow& row : table()) {
    if (std::find(names.begin(), names.end(), row.name) != names.end()) {
      rows.push_back(row);
    }
  }
  if (rows.size() != names.size()) {
    throw std::out_of_range("the board has no peripheral of one of the names asked for");
  }
  return rows;
}

const PeripheralRow& peripheral_row(std::string_view name) {
  for (const PeripheralRow& row : table()) {
    if (row.name == name) {
      return row;
    }
  }
  throw std::out_of_range("the board has no peripheral " + std::string(name));
}

}  // namespace quarvel::sim
