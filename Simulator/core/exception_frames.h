// Exception entry and return as the ARMv7-M architecture performs them, on the engine's
// registers: the basic frame (R0-R3, R12, LR, return address, xPSR) or, while CONTROL.FPCA is
// set, the extended frame that adds S0-S15 and FPSCR; the frame at (SP - size) aligned down to
// 8 bytes when CCR.STKALIGN is set, with stacked xPSR bit 9 marking the padding; EXC_RETURN in
// LR; the vector fetched through VTOR. The FP registers are written into the frame at entry
// even with lazy stacking, which gives the handler the same memory as a lazy save would (the
// save's timing and FPCCR's lazy state are the exception routing's); a return whose state was
// never saved leaves the FP registers as they are. Known difference: a handler that reads the
// frame's FP area before its first FP instruction sees the state there already.
#ifndef QUARVEL_SIM_CORE_EXCEPTION_FRAMES_H
#define QUARVEL_SIM_CORE_EXCEPTION_FRAMES_H

#include <cstdint>
#include <variant>

#include "core/memory_map.h"
#include "core/system_control.h"
#include "core/unicorn.h"

namespace quarvel::sim {

class ExceptionFrames {
 public:
  enum class EntryFailure { None, Stacking, VectorFetch };
  struct Returned {
    int number;               // the exception that returned
    std::uint32_t resume_pc;  // with the Thumb bit of the stacked xPSR
  };
  // Why a return failed: CFSR bits (INVPC for a bad EXC_RETURN, UNSTKERR for a frame outside
  // readable memory). Nothing has changed then but the fault status.
  struct ReturnFailure {
    std::uint32_t cfsr;
  };

  ExceptionFrames(UnicornCore& core, const MemoryMap& memory, SystemControl& system_control)
      : core_(core), memory_(memory), system_control_(system_control) {}

  // Pushes the frame that resumes at `return_address` and starts the handler of `number`,
  // which becomes active. On failure the fault status is recorded and nothing else changes.
  EntryFailure enter(int number, std::uint32_t return_address);
  // Performs the return that branching to `exc_return` asks for in handler mode.
  // With `fp_in_registers` (lazy stacking whose state was never saved), an extended frame's FP
  // area is not read back: the registers still hold that state.
  std::variant<Returned, ReturnFailure> leave(std::uint32_t exc_return, bool fp_in_registers);

 private:
  UnicornCore& core_;
  const MemoryMap& memory_;
  SystemControl& system_control_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_EXCEPTION_FRAMES_H
