// The external-interrupt controller: per line an interrupt mask, an event mask, rising and
// falling edge triggers, a software trigger and the pending flag (cleared by writing 1). An
// edge on a GPIO pin sets the line's pending flag when SYSCFG routes the line to that pin's
// port, the line is unmasked and the edge is enabled. Each interrupt request output is high
// while a line it serves is pending and unmasked, until software clears the pending flag (so a
// handler that does not clear it is entered again and again, as on the chip). Outputs, in
// order: lines 0 to 4, lines 5-9, lines 10-15, then lines 16, 17, 18, 21 and 22. Events (EMR)
// are not modelled: nothing waits for them.
#ifndef QUARVEL_SIM_PERIPHERALS_EXTI_H
#define QUARVEL_SIM_PERIPHERALS_EXTI_H

#include <cstdint>
#include <functional>
#include <vector>

#include "core/diagnostics.h"
#include "core/peripheral.h"
#include "core/register_file.h"
#include "peripherals/syscfg.h"

namespace quarvel::sim {

class Exti final : public RegisterPeripheral {
 public:
  Exti(std::string_view name, Diagnostics& diagnostics, const Syscfg& syscfg);
  Exti(const Exti&) = delete;
  Exti& operator=(const Exti&) = delete;

  std::string_view name() const override { return regs_.peripheral(); }

  void input_edge(unsigned port, int line, bool rising);  // sets PR when unmasked + edge enabled
  bool pending(int line) const;
  void reset() override { regs_.reset(); }
  InterruptRequests* interrupt_requests() override { return &requests_; }
  // The interrupt request output that serves `line`, or -1 for a line that has none.
  static int output_for_line(int line);

 private:
  std::vector<RegisterSpec> registers();
  void swier_written(std::uint32_t before, std::uint32_t after, std::uint32_t written);
  void pr_written(std::uint32_t before, std::uint32_t after, std::uint32_t written);
  void trigger(int line);
  void update_requests();

  const Syscfg& syscfg_;
  RegisterFile regs_;
  InterruptRequests requests_{12};
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_PERIPHERALS_EXTI_H
