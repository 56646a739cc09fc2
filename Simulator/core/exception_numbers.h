// Exception numbers as the architecture numbers them (IRQ n is 16 + n), and the events of
// taking and leaving them.
#ifndef QUARVEL_SIM_CORE_EXCEPTION_NUMBERS_H
#define QUARVEL_SIM_CORE_EXCEPTION_NUMBERS_H

#include <cstdint>

#include "core/timeline.h"

namespace quarvel::sim {

constexpr int kExceptionReset = 1;
constexpr int kExceptionNmi = 2;
constexpr int kExceptionHardFault = 3;
constexpr int kExceptionMemManage = 4;
constexpr int kExceptionBusFault = 5;
constexpr int kExceptionUsageFault = 6;
constexpr int kExceptionSvc = 11;
constexpr int kExceptionDebugMonitor = 12;
constexpr int kExceptionPendSv = 14;
constexpr int kExceptionSysTick = 15;

struct ExceptionEvent {
  enum class Kind { Entry, Return };
  Kind kind;
  int number;        // exception number
  std::uint32_t pc;  // entry: the stacked return address; return: where execution resumes
  Picoseconds at;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_EXCEPTION_NUMBERS_H
