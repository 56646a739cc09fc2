// A look inside a running board, as a debugger or a test takes it. Nothing read here changes
// what the board does: no flag is cleared, no model advanced, no bus access counted.
#ifndef QUARVEL_SIM_DEBUG_INSPECTION_H
#define QUARVEL_SIM_DEBUG_INSPECTION_H

#include <cstdint>

#include "board/board.h"
#include "core/cpu.h"

namespace quarvel::sim {

class Inspection {
 public:
  // The board must outlive the view, which follows it through a restart.
  explicit Inspection(Board& board);

  // A word as a debugger reads it: flash, SRAM, the System Control Space or a peripheral
  // register (0 where nothing is, and for a peripheral whose clock is off).
  std::uint32_t read_u32(std::uint32_t address) const;
  // Instructions the core has retired since reset.
  std::uint64_t instructions_retired() const;
  // EXTI's pending flag of `line`.
  bool exti_pending(int line) const;
  // The accelerometer's configuration register (0x10) as the sensor holds it.
  std::uint8_t sensor_configuration() const;
  // `watch` runs each time execution reaches `address` (Cpu::add_pc_watch).
  void add_pc_watch(std::uint32_t address, PcWatch watch);

 private:
  Board& board_;  // its parts change when it restarts
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_DEBUG_INSPECTION_H
