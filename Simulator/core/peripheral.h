// A memory-mapped model on the board's bus. The board routes every access inside
// [base, base + size) to it, after applying the clock gate: while the gate is off, writes are
// ignored and reads return 0, as on the chip.
#ifndef QUARVEL_SIM_CORE_PERIPHERAL_H
#define QUARVEL_SIM_CORE_PERIPHERAL_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/clock_tree.h"

namespace quarvel::sim {

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual std::string_view name() const = 0;
  virtual std::uint32_t base() const = 0;
  virtual std::uint32_t size() const = 0;
  virtual std::optional<ClockGate> clock_gate() const { return std::nullopt; }
  // offset from base; size 1, 2 or 4 bytes; value little-endian in the low bits.
  virtual std::uint32_t read(std::uint32_t offset, unsigned size) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value, unsigned size) = 0;
  // Asked just before a read at `offset`: true when repeating that read changes nothing that
  // matters. Until a timeline event runs or the model is written, it returns the same value
  // every time, and any model state it touches it sets to the same value every time. The core
  // fast-forwards a loop that polls only such registers.
  virtual bool read_repeatable(std::uint32_t /*offset*/) const { return false; }
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_PERIPHERAL_H
