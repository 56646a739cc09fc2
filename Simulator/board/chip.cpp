#include "board/chip.h"

#include <algorithm>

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
    requests->connect([this, &row](unsigned output, bool high) {
      if (interrupts_) {
        interrupts_(row.irqs[output], high);
      }
    });
  }
}

PinConnection Chip::pin(const PinUse& use) const {
  const std::string port = std::string("GPIO") + use.port;
  return PinConnection{get<Gpio>(port), *rows_[index(port)].gate, use.pin, use.alternate};
}

}  // namespace quarvel::sim
