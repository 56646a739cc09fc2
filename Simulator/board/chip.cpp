#include "board/chip.h"

#include <algorithm>

#include "peripherals/dma.h"
#include "peripherals/exti.h"
#include "peripherals/flash_interface.h"
#include "peripherals/iwdg.h"
#include "peripherals/rcc.h"
#include "peripherals/wwdg.h"

namespace quarvel::sim {

Chip::Chip(Timeline& timeline, Diagnostics& diagnostics, std::span<const PeripheralRow> rows,
           InterruptSink interrupts, const ClockTree* clocks)
    : timeline_(timeline),
      diagnostics_(diagnostics),
      interrupts_(std::move(interrupts)),
      clocks_(clocks),
      rows_(rows.begin(), rows.end()) {
  models_.reserve(rows_.size());
  for (const PeripheralRow& row : rows_) {
    models_.push_back(row.make(row, *this));
    wire_interrupts(row, *models_.back());
  }
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    wire_dma_requests(rows_[i], *models_[i]);
  }
  wire_resets();
}

// Only the rows whose models exist yet: a factory sees the rows above its own.
std::optional<std::size_t> Chip::find(std::string_view name) const {
  const auto made = rows_.begin() + static_cast<std::ptrdiff_t>(models_.size());
  const auto row =
      std::find_if(rows_.begin(), made, [name](const PeripheralRow& r) { return r.name == name; });
  if (row == made) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(row - rows_.begin());
}

std::size_t Chip::index(std::string_view name) const {
  const std::optional<std::size_t> at = find(name);
  if (!at) {
    throw std::logic_error("the chip has no " + std::string(name) +
                           " above the row that needs it; add its row first");
  }
  return *at;
}

const ClockTree& Chip::clocks() const {
  if (clocks_ != nullptr) {
    return *clocks_;
  }
  return get<Rcc>("RCC");
}

bool Chip::has(std::string_view name) const {
  return find(name).has_value();
}

void Chip::wire_resets() {
  if (!has("RCC")) {
    return;
  }
  get<Rcc>("RCC").add_reset_listener([this](ResetLine line) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].reset == line) {
        models_[i]->reset();
      }
    }
  });
}

void Chip::system_reset() {
  for (const auto& model : models_) {
    model->system_reset();
  }
}

void Chip::attach_to(Cpu& cpu) {
  cpu.add_system_reset_listener([this] { system_reset(); });
  if (has("RCC")) {
    cpu.set_clock_tree(get<Rcc>("RCC"));
  }
  if (has("FLASH")) {
    get<FlashInterface>("FLASH").connect(cpu.flash_accelerator());
  }
  for_each<Dma>([&cpu](Dma& dma) { dma.connect(cpu.bus_master()); });
  // A watchdog that fires resets the chip and leaves its flag in RCC_CSR.
  const auto resets_chip = [this, &cpu](ResetCause cause) {
    return [this, &cpu, cause] {
      get<Rcc>("RCC").set_next_reset_cause(cause);
      cpu.request_system_reset();
    };
  };
  for_each<Iwdg>([&](Iwdg& watchdog) {
    watchdog.set_expiry_handler(resets_chip(ResetCause::IndependentWatchdog));
  });
  for_each<Wwdg>([&](Wwdg& watchdog) {
    watchdog.set_expiry_handler(resets_chip(ResetCause::WindowWatchdog));
  });
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const PeripheralRow& row = rows_[i];
    cpu.attach(*models_[i], BusSlot{row.base, row.size, row.gate, row.reset, row.bus});
  }
}

// Output n of a model's interrupt requests is the n-th NVIC line its row lists.
void Chip::wire_interrupts(const PeripheralRow& row, Peripheral& model) {
  InterruptRequests* requests = model.interrupt_requests();
  const std::size_t outputs = requests == nullptr ? 0 : requests->outputs();
  if (outputs != row.irqs.size()) {
    throw std::logic_error("the row " + std::string(row.name) + " lists " +
                           std::to_string(row.irqs.size()) + " interrupt lines but its model has " +
                           std::to_string(outputs));
  }
  if (requests != nullptr) {
    requests->connect(
        [this, &row](unsigned output, bool high) { drive_line(row.irqs[output], high); });
  }
}

// Models that share a line (TIM1's and TIM9 to TIM11's) raise it while any of them requests.
void Chip::drive_line(int irq, bool high) {
  unsigned& requests = line_requests_[irq];
  const bool was_high = requests != 0;
  requests = high ? requests + 1 : requests - 1;
  if (interrupts_ && was_high != (requests != 0)) {
    interrupts_(irq, requests != 0);
  }
}

// Output n of a model's DMA requests goes to the n-th route its row lists, once every row's
// model is built; a route to a controller not on this chip goes nowhere.
void Chip::wire_dma_requests(const PeripheralRow& row, Peripheral& model) {
  DmaRequests* requests = model.dma_requests();
  const std::size_t outputs = requests == nullptr ? 0 : requests->outputs();
  if (outputs != row.dma.size()) {
    throw std::logic_error("the row " + std::string(row.name) + " lists " +
                           std::to_string(row.dma.size()) + " DMA routes but its model has " +
                           std::to_string(outputs) + " DMA requests");
  }
  std::vector<Dma*> controllers;
  for (const DmaRoute& route : row.dma) {
    Dma* dma = has(route.controller) ? &get<Dma>(route.controller) : nullptr;
    if (dma != nullptr) {
      dma->wire(route.stream, route.channel);
    }
    controllers.push_back(dma);
  }
  if (requests != nullptr) {
    requests->connect([&row, controllers](unsigned output, bool high) {
      if (Dma* dma = controllers[output]) {
        dma->request(row.dma[output].stream, row.dma[output].channel, high);
      }
    });
  }
}

PinConnection Chip::pin(const PinUse& use) const {
  const std::string port = std::string("GPIO") + use.port;
  return PinConnection{get<Gpio>(port), *rows_[index(port)].gate, use.pin, use.alternate};
}

}  // namespace quarvel::sim
