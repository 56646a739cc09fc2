#include "board/board_description.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "board/chip.h"
#include "peripherals/adc.h"
#include "peripherals/dma.h"
#include "peripherals/crc.h"
#include "peripherals/exti.h"
#include "peripherals/flash_interface.h"
#include "peripherals/gpio.h"
#include "peripherals/i2c.h"
#include "peripherals/iwdg.h"
#include "peripherals/pwr.h"
#include "peripherals/rcc.h"
#include "peripherals/rcc_registers.h"
#include "peripherals/spi.h"
#include "peripherals/syscfg.h"
#include "peripherals/timer.h"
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

// Each timer's features and what its ITR0 to ITR3 see (RM0368's internal trigger connection
// tables): another timer's trigger output, or nothing ("") where the F401 has no source.
struct TimerInstance {
  std::string_view name;
  const TimerFeatures& features;
  std::array<std::string_view, 4> itr;
};
constexpr std::array<TimerInstance, 8> kTimers{{
    {"TIM1", kTim1Features, {"TIM5", "TIM2", "TIM3", "TIM4"}},
    {"TIM2", kTim2Features, {"TIM1", "", "TIM3", "TIM4"}},
    {"TIM3", kTim3Features, {"TIM1", "TIM2", "TIM5", "TIM4"}},
    {"TIM4", kTim3Features, {"TIM1", "TIM2", "TIM3", ""}},
    {"TIM5", kTim5Features, {"TIM2", "TIM3", "TIM4", ""}},
    {"TIM9", kTim9Features, {"TIM2", "TIM3", "TIM10", "TIM11"}},
    {"TIM10", kTim10Features, {"", "", "", ""}},
    {"TIM11", kTim11Features, {"", "", "", ""}},
}};

const TimerInstance& timer_instance(std::string_view name) {
  for (const TimerInstance& instance : kTimers) {
    if (instance.name == name) {
      return instance;
    }
  }
  throw std::logic_error("no timer instance " + std::string(name));
}

// `slave`'s ITRn listens to `master` where the slave's table names it.
void connect_triggers(Timer& master, Timer& slave) {
  const auto& itr = timer_instance(slave.name()).itr;
  for (unsigned n = 0; n < itr.size(); ++n) {
    if (itr[n] == master.name()) {
      master.add_trigger_listener([&slave, n](bool level) { slave.internal_trigger(n, level); });
    }
  }
}

// A timer's channels on the pins of the ports on the chip; it sees their edges, follows the
// clocks and is wired to the timers above it both ways.
std::unique_ptr<Peripheral> make_timer(const PeripheralRow& row, Chip& chip) {
  std::vector<TimerPin> pins;
  std::vector<Gpio*> ports;
  for (const PinUse& use : row.pins) {
    const std::string port = std::string("GPIO") + use.port;
    if (!chip.has(port)) {
      continue;
    }
    Gpio& gpio = chip.get<Gpio>(port);
    pins.push_back({gpio, use.pin, use.alternate, static_cast<unsigned>(use.signal.back() - '1')});
    if (std::find(ports.begin(), ports.end(), &gpio) == ports.end()) {
      ports.push_back(&gpio);
    }
  }
  auto timer = std::make_unique<Timer>(row.name, timer_instance(row.name).features, chip.timeline(),
                                       chip.diagnostics(), chip.clocks(), row.bus, row.gate,
                                       std::move(pins));
  for (Gpio* port : ports) {
    port->add_input_edge_listener(
        [&timer = *timer, port](int pin, bool level) { timer.pin_changed(*port, pin, level); });
  }
  if (chip.has("RCC")) {
    chip.get<Rcc>("RCC").add_clock_listener([&timer = *timer] { timer.clocks_changed(); });
  }
  chip.for_each<Timer>([&timer = *timer](Timer& other) {
    connect_triggers(other, timer);
    connect_triggers(timer, other);
  });
  return timer;
}

std::unique_ptr<Peripheral> make_adc(const PeripheralRow& row, Chip& chip) {
  return std::make_unique<Adc>(row.name, chip.timeline(), chip.diagnostics(), chip.clocks());
}

// Its DMA routes list the RX requests first.
std::unique_ptr<Peripheral> make_spi(const PeripheralRow& row, Chip& chip) {
  const auto rx = static_cast<unsigned>(
      std::count_if(row.dma.begin(), row.dma.end(),
                    [](const DmaRoute& route) { return route.request.ends_with("_RX"); }));
  return std::make_unique<Spi>(row.name, chip.timeline(), chip.diagnostics(), chip.clocks(),
                               row.bus, rx, static_cast<unsigned>(row.dma.size()) - rx);
}

// DMA1 or DMA2, by the row's name; its flash reads wait FLASH_ACR.LATENCY states.
std::unique_ptr<Peripheral> make_dma(const PeripheralRow& row, Chip& chip) {
  const unsigned controller = row.name == "DMA2" ? 2U : 1U;
  const FlashInterface* flash = chip.has("FLASH") ? &chip.get<FlashInterface>("FLASH") : nullptr;
  return std::make_unique<Dma>(row.name, controller, chip.timeline(), chip.diagnostics(),
                               [flash] { return flash != nullptr ? flash->latency() : 0U; });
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
       .dma = {{.controller = "DMA1", .stream = 6, .channel = 4, .request = "USART2_TX"}},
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
      {.name = "TIM2",
       .base = 0x40000000,
       .size = kWindow,
       .bus = Bus::Apb1,
       .gate = ClockGate{rcc::kApb1enr, 0},
       .reset = ResetLine{rcc::kApb1rstr, 0},
       .irqs = {28},
       .pins = {{'A', 0, 1, "CH1"},
                {'A', 5, 1, "CH1"},
                {'A', 15, 1, "CH1"},
                {'A', 1, 1, "CH2"},
                {'B', 3, 1, "CH2"},
                {'A', 2, 1, "CH3"},
                {'B', 10, 1, "CH3"},
                {'A', 3, 1, "CH4"}},
       .make = make_timer},
      {.name = "TIM3",
       .base = 0x40000400,
       .size = kWindow,
       .bus = Bus::Apb1,
       .gate = ClockGate{rcc::kApb1enr, 1},
       .reset = ResetLine{rcc::kApb1rstr, 1},
       .irqs = {29},
       .pins = {{'A', 6, 2, "CH1"},
                {'B', 4, 2, "CH1"},
                {'C', 6, 2, "CH1"},
                {'A', 7, 2, "CH2"},
                {'B', 5, 2, "CH2"},
                {'C', 7, 2, "CH2"},
                {'B', 0, 2, "CH3"},
                {'C', 8, 2, "CH3"},
                {'B', 1, 2, "CH4"},
                {'C', 9, 2, "CH4"}},
       .make = make_timer},
      {.name = "TIM4",
       .base = 0x40000800,
       .size = kWindow,
       .bus = Bus::Apb1,
       .gate = ClockGate{rcc::kApb1enr, 2},
       .reset = ResetLine{rcc::kApb1rstr, 2},
       .irqs = {30},
       .pins = {{'B', 6, 2, "CH1"}, {'B', 7, 2, "CH2"}, {'B', 8, 2, "CH3"}, {'B', 9, 2, "CH4"}},
       .make = make_timer},
      {.name = "TIM5",
       .base = 0x40000C00,
       .size = kWindow,
       .bus = Bus::Apb1,
       .gate = ClockGate{rcc::kApb1enr, 3},
       .reset = ResetLine{rcc::kApb1rstr, 3},
       .irqs = {50},
       .pins = {{'A', 0, 2, "CH1"}, {'A', 1, 2, "CH2"}, {'A', 2, 2, "CH3"}, {'A', 3, 2, "CH4"}},
       .make = make_timer},
      // Break, update, trigger and commutation, capture/compare: lines 24 to 27, shared with
      // TIM9, TIM10 and TIM11.
      {.name = "TIM1",
       .base = 0x40010000,
       .size = kWindow,
       .bus = Bus::Apb2,
       .gate = ClockGate{rcc::kApb2enr, 0},
       .reset = ResetLine{rcc::kApb2rstr, 0},
       .irqs = {24, 25, 26, 27},
       .pins = {{'A', 8, 1, "CH1"}, {'A', 9, 1, "CH2"}, {'A', 10, 1, "CH3"}, {'A', 11, 1, "CH4"}},
       .make = make_timer},
      {.name = "TIM9",
       .base = 0x40014000,
       .size = kWindow,
       .bus = Bus::Apb2,
       .gate = ClockGate{rcc::kApb2enr, 16},
       .reset = ResetLine{rcc::kApb2rstr, 16},
       .irqs = {24},
       .pins = {{'A', 2, 3, "CH1"}, {'A', 3, 3, "CH2"}},
       .make = make_timer},
      {.name = "TIM10",
       .base = 0x40014400,
       .size = kWindow,
       .bus = Bus::Apb2,
       .gate = ClockGate{rcc::kApb2enr, 17},
       .reset = ResetLine{rcc::kApb2rstr, 17},
       .irqs = {25},
       .pins = {{'B', 8, 3, "CH1"}},
       .make = make_timer},
      {.name = "TIM11",
       .base = 0x40014800,
       .size = kWindow,
       .bus = Bus::Apb2,
       .gate = ClockGate{rcc::kApb2enr, 18},
       .reset = ResetLine{rcc::kApb2rstr, 18},
       .irqs = {26},
       .pins = {{'B', 9, 3, "CH1"}},
       .make = make_timer},
      // Its one DMA request reaches DMA2 stream 0 and stream 4, both on channel 0.
      {.name = "ADC1",
       .base = 0x40012000,
       .size = kWindow,
       .bus = Bus::Apb2,
       .gate = ClockGate{rcc::kApb2enr, 8},
       .reset = ResetLine{rcc::kApb2rstr, 8},
       .irqs = {18},
       .dma = {{.controller = "DMA2", .stream = 0, .channel = 0, .request = "ADC1"},
               {.controller = "DMA2", .stream = 4, .channel = 0, .request = "ADC1"}},
       .make = make_adc},
      {.name = "SPI1",
       .base = 0x40013000,
       .size = kWindow,
       .bus = Bus::Apb2,
       .gate = ClockGate{rcc::kApb2enr, 12},
       .reset = ResetLine{rcc::kApb2rstr, 12},
       .irqs = {35},
       .dma = {{.controller = "DMA2", .stream = 0, .channel = 3, .request = "SPI1_RX"},
               {.controller = "DMA2", .stream = 2, .channel = 3, .request = "SPI1_RX"},
               {.controller = "DMA2", .stream = 3, .channel = 3, .request = "SPI1_TX"},
               {.controller = "DMA2", .stream = 5, .channel = 3, .request = "SPI1_TX"}},
       .make = make_spi},
      {.name = "SPI2",
       .base = 0x40003800,
       .size = kWindow,
       .bus = Bus::Apb1,
       .gate = ClockGate{rcc::kApb1enr, 14},
       .reset = ResetLine{rcc::kApb1rstr, 14},
       .irqs = {36},
       .dma = {{.controller = "DMA1", .stream = 3, .channel = 0, .request = "SPI2_RX"},
               {.controller = "DMA1", .stream = 4, .channel = 0, .request = "SPI2_TX"}},
       .make = make_spi},
      {.name = "SPI3",
       .base = 0x40003C00,
       .size = kWindow,
       .bus = Bus::Apb1,
       .gate = ClockGate{rcc::kApb1enr, 15},
       .reset = ResetLine{rcc::kApb1rstr, 15},
       .irqs = {51},
       .dma = {{.controller = "DMA1", .stream = 0, .channel = 0, .request = "SPI3_RX"},
               {.controller = "DMA1", .stream = 2, .channel = 0, .request = "SPI3_RX"},
               {.controller = "DMA1", .stream = 5, .channel = 0, .request = "SPI3_TX"},
               {.controller = "DMA1", .stream = 7, .channel = 0, .request = "SPI3_TX"}},
       .make = make_spi},
      {.name = "SPI4",
       .base = 0x40013400,
       .size = kWindow,
       .bus = Bus::Apb2,
       .gate = ClockGate{rcc::kApb2enr, 13},
       .reset = ResetLine{rcc::kApb2rstr, 13},
       .irqs = {84},
       .dma = {{.controller = "DMA2", .stream = 0, .channel = 4, .request = "SPI4_RX"},
               {.controller = "DMA2", .stream = 3, .channel = 5, .request = "SPI4_RX"},
               {.controller = "DMA2", .stream = 1, .channel = 4, .request = "SPI4_TX"},
               {.controller = "DMA2", .stream = 4, .channel = 5, .request = "SPI4_TX"}},
       .make = make_spi},
      // One NVIC line per stream, 0 to 7.
      {.name = "DMA1",
       .base = 0x40026000,
       .size = kWindow,
       .bus = Bus::Ahb1,
       .gate = ClockGate{rcc::kAhb1enr, 21},
       .reset = ResetLine{rcc::kAhb1rstr, 21},
       .irqs = {11, 12, 13, 14, 15, 16, 17, 47},
       .make = make_dma},
      {.name = "DMA2",
       .base = 0x40026400,
       .size = kWindow,
       .bus = Bus::Ahb1,
       .gate = ClockGate{rcc::kAhb1enr, 22},
       .reset = ResetLine{rcc::kAhb1rstr, 22},
       .irqs = {56, 57, 58, 59, 60, 68, 69, 70},
       .make = make_dma},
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
