// What the board holds, as data: every peripheral model on the chip's bus with its name, address
// window, bus, clock gate, reset bit and interrupt lines, the pins it drives, and the devices wired
// to the chip's pins and buses. The board and the test benches are built from these tables.
//
// Adding a model is a model file, a row here (its factory beside the others in
// board_description.cpp) and its tests.
#ifndef QUARVEL_SIM_BOARD_BOARD_DESCRIPTION_H
#define QUARVEL_SIM_BOARD_BOARD_DESCRIPTION_H

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/clock_tree.h"
#include "core/peripheral.h"

namespace quarvel::sim {

class Chip;
struct PeripheralRow;

// Makes the model of a row, named as the row is; `chip` holds the models of the rows above it.
using ModelFactory = std::unique_ptr<Peripheral> (*)(const PeripheralRow& row, Chip& chip);

// A pin a peripheral drives or reads through its alternate function.
struct PinUse {
  char port;           // 'A' for GPIOA
  int pin;             // 0 to 15
  unsigned alternate;  // AFRL/AFRH value that connects it
  std::string_view signal;
};

// Where one of a model's DMA request outputs goes: the controller's row name, the stream and
// the channel (CHSEL) of RM0368's request mapping.
struct DmaRoute {
  std::string_view controller;  // "DMA1"
  unsigned stream;
  unsigned channel;
  std::string_view request;  // as RM0368's mapping names it: "USART2_TX"
};

struct PeripheralRow {
  std::string_view name;  // as the reference manual names the instance; the model's name()
  std::uint32_t base;
  std::uint32_t size;
  Bus bus;  // the bus it sits on, which times its accesses (MemoryMap::set_bus_wait_listener)
  std::optional<ClockGate> gate = std::nullopt;   // none: always clocked
  std::optional<ResetLine> reset = std::nullopt;  // none: only a system reset resets it
  std::vector<int> irqs = {};                     // NVIC lines the model may raise
  std::vector<PinUse> pins = {};
  std::vector<DmaRoute> dma = {};  // the model's DMA request outputs, in order
  ModelFactory make = nullptr;
};

enum class DeviceKind { Led, Button, Accelerometer, Terminal };

// A device outside the chip and where it is wired: a GPIO pin (LED, button), an I2C address on
// a bus, or a serial line.
struct DeviceRow {
  DeviceKind kind;
  std::string_view name;
  std::string_view peripheral;  // row name of what it is wired to
  unsigned at;                  // pin number or 7-bit bus address; 0 for a serial line
};

// The NUCLEO-F401RE as this board models it: its chip's peripherals in build order, and what
// the board wires to them.
std::span<const PeripheralRow> board_peripherals();
inline constexpr std::array<DeviceRow, 4> kBoardDevices{{
    {.kind = DeviceKind::Led, .name = "LD2", .peripheral = "GPIOA", .at = 5},
    {.kind = DeviceKind::Button, .name = "B1", .peripheral = "GPIOC", .at = 13},
    {.kind = DeviceKind::Accelerometer, .name = "accelerometer", .peripheral = "I2C1", .at = 0x6A},
    {.kind = DeviceKind::Terminal, .name = "terminal", .peripheral = "USART2", .at = 0},
}};

// The rows of the peripherals called `names`, in build order: a partial board for a bench.
// Throws std::out_of_range when a name is not on the board.
std::vector<PeripheralRow> board_peripherals(std::initializer_list<std::string_view> names);
// The row called `name`; throws std::out_of_range naming it when there is none.
const PeripheralRow& peripheral_row(std::string_view name);

constexpr const DeviceRow& device_row(DeviceKind kind) {
  for (const DeviceRow& row : kBoardDevices) {
    if (row.kind == kind) {
      return row;
    }
  }
  throw std::out_of_range("the board has no such device");
}

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_BOARD_BOARD_DESCRIPTION_H
