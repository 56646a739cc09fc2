// What the core counts from reset.
#ifndef QUARVEL_SIM_CORE_CORE_COUNTS_H
#define QUARVEL_SIM_CORE_CORE_COUNTS_H

#include <cstdint>

namespace quarvel::sim {

struct CoreCounts {
  std::uint64_t instructions = 0;    // retired, however they were run
  std::uint64_t fast_forwarded = 0;  // of them, polling-loop turns counted rather than run
  std::uint64_t skipped = 0;         // of them, counting-loop turns skipped
  std::uint64_t blocks = 0;          // blocks the engine ran (each counted once, when it starts)
  // For every block, SP at its start plus the deepest constant adjustment inside it (push,
  // sub sp, #imm, vpush, ...); after a block that sets SP otherwise (mov sp, rN), SP at the
  // next block; at exception entry, the frame.
  std::uint32_t lowest_stack_pointer = 0;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_CORE_COUNTS_H
