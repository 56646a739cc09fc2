// What the clock controller tells the other models: bus frequencies, clock gates and resets.
#ifndef QUARVEL_SIM_CORE_CLOCK_TREE_H
#define QUARVEL_SIM_CORE_CLOCK_TREE_H

#include <cstdint>

namespace quarvel::sim {

// A peripheral's enable bit: register offset in RCC (AHB1ENR 0x30, APB1ENR 0x40,
// APB2ENR 0x44) and bit number.
struct ClockGate {
  std::uint32_t rcc_offset;
  std::uint32_t bit;
  bool operator==(const ClockGate&) const = default;
};

// A peripheral's reset bit: register offset in RCC (AHB1RSTR 0x10, APB1RSTR 0x20,
// APB2RSTR 0x24) and bit number. While it is set the peripheral is held in reset.
struct ResetLine {
  std::uint32_t rcc_offset;
  std::uint32_t bit;
  bool operator==(const ResetLine&) const = default;
};

class ClockTree {
 public:
  virtual ~ClockTree() = default;
  virtual std::uint32_t sysclk_hz() const = 0;
  virtual std::uint32_t hclk_hz() const = 0;  // core clock
  virtual std::uint32_t pclk1_hz() const = 0;
  virtual std::uint32_t pclk2_hz() const = 0;
  virtual bool clock_enabled(ClockGate gate) const = 0;
  virtual bool held_in_reset(ResetLine line) const = 0;
  // Core cycles per APB1 / APB2 clock period (exact: APB = HCLK >> n).
  std::uint32_t core_cycles_per_pclk1() const { return hclk_hz() / pclk1_hz(); }
  std::uint32_t core_cycles_per_pclk2() const { return hclk_hz() / pclk2_hz(); }
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_CLOCK_TREE_H
