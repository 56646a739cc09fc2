// Trace files of a run: the UART bytes as sent, and one stamped line per I2C transaction, LED
// edge or exception. Stamps are virtual milliseconds with three decimals ("200.145").
#ifndef QUARVEL_SIM_BOARD_TRACES_H
#define QUARVEL_SIM_BOARD_TRACES_H

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "core/cpu.h"
#include "core/timeline.h"

namespace quarvel::sim {

std::string trace_stamp(Picoseconds at);

// "entry 15 SysTick" / "return 15 SysTick".
std::string exception_trace_text(const ExceptionEvent& event);

// Writes "STAMP TEXT\n" lines to a stream it does not own.
class LineTrace {
 public:
  explicit LineTrace(std::ostream& out) : out_(out) {}
  void line(Picoseconds at, std::string_view text);

 private:
  std::ostream& out_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_BOARD_TRACES_H
