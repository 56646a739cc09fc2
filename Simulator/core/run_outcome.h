// How a run of the core ended.
#ifndef QUARVEL_SIM_CORE_RUN_OUTCOME_H
#define QUARVEL_SIM_CORE_RUN_OUTCOME_H

#include <cstdint>
#include <string>

namespace quarvel::sim {

enum class StopReason {
  TimeLimit,   // the cycle limit given to run_until was reached
  Lockup,      // the core spins where no event can change it (fault loop, masked self-loop)
  Requested,   // request_stop() was called (e.g. Ctrl-C)
  Breakpoint,  // execution reached a breakpoint; the instruction there has not run
  Stepped,     // step() ran the instructions it was asked for
  Watchpoint,  // an access touched a watched range; the block that made it has run
};

struct RunOutcome {
  StopReason reason;
  std::uint32_t pc;    // where the core was
  std::string detail;  // one line, e.g. "the core spins at 0x08000A1E in HardFault, ..."
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_RUN_OUTCOME_H
