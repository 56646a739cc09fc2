// Which core registers a Thumb instruction may write as the block decoder follows a divide's
// operands from the start of its block (block_decoder.h), and the value an immediate move writes.
// The mask is a generous superset: every register the encoding names where some instruction of
// its group puts a destination counts (for a 32-bit instruction its Rt, Rd and Rn positions,
// whatever it is, and SP and LR), so a register outside it is certainly left as it was. It is
// read from the encoding's fields by position, not from what the instruction is, and must stay
// so: a tighter mask would let more divides be timed from their operands, which changes cycles.
#ifndef QUARVEL_SIM_CORE_REGISTER_WRITES_H
#define QUARVEL_SIM_CORE_REGISTER_WRITES_H

#include <cstdint>
#include <optional>

#include "core/thumb_decoder.h"

namespace quarvel::sim {

std::uint16_t registers_named_as_written(const Instruction& insn);

struct ImmediateMove {
  unsigned reg;
  std::uint32_t value;
};
// MOV with an immediate (MOVS Rd, #imm8; MOV.W; MOVW) and MVN.W with one.
std::optional<ImmediateMove> immediate_move(const Instruction& insn);

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_REGISTER_WRITES_H
