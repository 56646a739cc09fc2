// The chip's peripheral models, built from rows of the board description in their order, with
// the wiring every STM32F401 has inside: GPIO input edges to EXTI, EXTI lines to their
// interrupts, RCC's reset bits to the models they reset, DMA requests to the DMA controllers'
// streams (when the controller's row is on the chip). The board attaches them to the core;
// test benches drive a chip of a few rows by hand.
#ifndef QUARVEL_SIM_BOARD_CHIP_H
#define QUARVEL_SIM_BOARD_CHIP_H

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_description.h"
#include "core/cpu.h"
#include "core/diagnostics.h"
#include "core/timeline.h"
#include "peripherals/gpio.h"

namespace quarvel::sim {

class Chip {
 public:
  // `interrupts` receives every change of a model's interrupt request, by NVIC line (the board
  // hands it to the NVIC). The clock tree is the RCC row's model; a bench without one passes its
  // own `clocks`. Throws std::logic_error for a row that does not fit its model.
  using InterruptSink = std::function<void(int irq, bool high)>;
  Chip(Timeline& timeline, Diagnostics& diagnostics, std::span<const PeripheralRow> rows,
       InterruptSink interrupts = {}, const ClockTree* clocks = nullptr);
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  Timeline& timeline() const { return timeline_; }
  Diagnostics& diagnostics() const { return diagnostics_; }
  // Throws std::logic_error when there is neither an RCC above nor a clock tree given.
  const ClockTree& clocks() const;

  // The model of the row called `name`; throws std::logic_error when there is none of that type
  // (a row that needs another must come after it).
  template <typename Model>
  Model& get(std::string_view name) const {
    auto* model = dynamic_cast<Model*>(models_.at(index(name)).get());
    if (model == nullptr) {
      throw std::logic_error(std::string(name) + " is not the model asked for");
    }
    return *model;
  }
  bool has(std::string_view name) const;

  // Every model on the core's bus at its row's slot; RCC, when present, as the clock tree. A
  // system reset of the core resets every model.
  void attach_to(Cpu& cpu);
  // Every model as a system reset leaves it (Peripheral::system_reset).
  void system_reset();
  // The GPIO pin that `use` names, for the model that drives or reads it.
  PinConnection pin(const PinUse& use) const;
  // Calls `visit` with every model of type Model built so far, in row order.
  template <typename Model, typename Visit>
  void for_each(Visit visit) const {
    for (const auto& model : models_) {
      if (auto* typed = dynamic_cast<Model*>(model.get())) {
        visit(*typed);
      }
    }
  }

 private:
  std::optional<std::size_t> find(std::string_view name) const;
  std::size_t index(std::string_view name) const;
  void wire_resets();
  void wire_interrupts(const PeripheralRow& row, Peripheral& model);
  void drive_line(int irq, bool high);
  void wire_dma_requests(const PeripheralRow& row, Peripheral& model);

  Timeline& timeline_;
  Diagnostics& diagnostics_;
  InterruptSink interrupts_;
  const ClockTree* clocks_;
  const std::vector<PeripheralRow> rows_;  // never resized: models keep references to rows
  std::vector<std::unique_ptr<Peripheral>> models_;  // models_[i] is the model of rows_[i]
  std::map<int, unsigned> line_requests_;            // NVIC line: outputs requesting it
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_BOARD_CHIP_H
