// A memory-mapped model on the board's bus. The bus routes every access inside its slot to it,
// after applying the slot's clock gate and reset line: while the gate is off, writes are
// ignored and reads return 0; while the peripheral is held in reset, writes are ignored and
// reads return the reset values; both as on the chip, and both reported.
#ifndef QUARVEL_SIM_CORE_PERIPHERAL_H
#define QUARVEL_SIM_CORE_PERIPHERAL_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/clock_tree.h"
#include "core/dma_requests.h"
#include "core/interrupt_requests.h"

namespace quarvel::sim {

// The bus matrix's bus that a peripheral sits on: an access to APB1 or APB2 crosses the AHB-APB
// bridge and waits for that bus's clock.
enum class Bus : std::uint8_t { Ahb1, Apb1, Apb2 };

// Where a peripheral sits on the bus and what controls it.
struct BusSlot {
  std::uint32_t base;
  std::uint32_t size;
  std::optional<ClockGate> gate = std::nullopt;   // none: always clocked
  std::optional<ResetLine> reset = std::nullopt;  // none: only a system reset resets it
  Bus bus = Bus::Ahb1;
};

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual std::string_view name() const = 0;
  // offset from base; size 1, 2 or 4 bytes; value little-endian in the low bits.
  virtual std::uint32_t read(std::uint32_t offset, unsigned size) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value, unsigned size) = 0;
  // The stored contents at `offset` as a read of `size` bytes would see them, with no side
  // effect: no flag cleared, no state machine advanced, no access reported.
  virtual std::uint32_t peek(std::uint32_t offset, unsigned size) const = 0;
  // Back to the state after a reset: registers at their reset values, nothing in progress.
  virtual void reset() = 0;
  // A system reset (AIRCR.SYSRESETREQ): the same as reset() for a model that keeps nothing
  // across it.
  virtual void system_reset() { reset(); }
  // Asked just before a read at `offset`: true when repeating that read changes nothing that
  // matters. Until a timeline event runs or the model is written, it returns the same value
  // every time, and any model state it touches it sets to the same value every time. The core
  // fast-forwards a loop that polls only such registers.
  virtual bool read_repeatable(std::uint32_t /*offset*/) const { return false; }
  // The model's interrupt request outputs; nullptr for a model that has none.
  virtual InterruptRequests* interrupt_requests() { return nullptr; }
  // The model's DMA request outputs; nullptr for a model that has none.
  virtual DmaRequests* dma_requests() { return nullptr; }
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_PERIPHERAL_H
