// What each core register holds inside a block of Thumb code, in terms of the registers at the
// block's start: the sum of up to two of them and a constant, or unknown. It follows moves,
// additions and subtractions of registers and immediates, ADR, literal loads and SP
// adjustments; anything else a register receives makes it unknown. Where only the value's two
// low bits are known (a register added shifted left by 2 or more, a BIC or AND that clears them)
// the value is known but not exact. The core uses it to check an access's alignment (the low
// bits), or a divisor (exact), before the block runs.
#ifndef QUARVEL_SIM_CORE_START_VALUES_H
#define QUARVEL_SIM_CORE_START_VALUES_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/thumb_decoder.h"

namespace quarvel::sim {

// Reads a core register (0-14) as it stands now.
using RegisterReader = std::function<std::uint32_t(unsigned)>;

struct StartValue {
  static constexpr std::uint8_t kNone = 0xFF;
  std::array<std::uint8_t, 2> terms{kNone, kNone};  // start registers added
  std::uint32_t constant = 0;
  bool known = true;  // at least its two low bits
  bool exact = true;  // all of it

  static StartValue unknown() { return StartValue{{kNone, kNone}, 0, false, false}; }
  static StartValue of_register(unsigned reg) {
    return StartValue{{static_cast<std::uint8_t>(reg), kNone}, 0, true, true};
  }
  static StartValue of_constant(std::uint32_t value) {
    return StartValue{{kNone, kNone}, value, true, true};
  }
  // A value whose two low bits are those of `low`.
  static StartValue of_low_bits(std::uint32_t low) {
    return StartValue{{kNone, kNone}, low & 3U, true, false};
  }
  StartValue plus(std::uint32_t value) const {
    StartValue sum = *this;
    sum.constant += value;
    return sum;
  }
  StartValue plus(const StartValue& other) const;
  // Plus `other` shifted left by `shift`.
  StartValue plus_shifted(const StartValue& other, unsigned shift) const;
  // Its value with `reg` giving the registers at the block's start.
  std::uint32_t evaluate(const RegisterReader& reg) const { return value_with(reg); }
  template <typename Reader>
  std::uint32_t value_with(const Reader& reg) const {
    std::uint32_t value = constant;
    for (const std::uint8_t term : terms) {
      if (term != kNone) {
        value += reg(term);
      }
    }
    return value;
  }
};

// The word a PC-relative literal load at `address` reads, where it is known.
using LiteralReader = std::function<std::optional<std::uint32_t>(std::uint32_t address)>;

class StartValues {
 public:
  explicit StartValues(LiteralReader literal = nullptr);
  const StartValue& operator[](unsigned reg) const { return values_[reg & 15U]; }
  void set(unsigned reg, const StartValue& value) { values_[reg & 15U] = value; }
  // After `insn` at `address`: `written` are the registers it may write (a superset),
  // `conditional` whether it is inside an IT block.
  void step(const Instruction& insn, bool conditional, std::uint32_t address,
            std::uint16_t written);

 private:
  // The value the instruction gives its destination, when it is one of the forms followed.
  bool follow(const Instruction& insn, std::uint32_t address);
  bool follow_move(const Instruction& insn);
  bool follow_addition(const Instruction& insn);
  StartValue literal_at(std::uint32_t address) const;
  void forget(std::uint16_t written);

  LiteralReader literal_;
  std::array<StartValue, 16> values_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_START_VALUES_H
