// What one Thumb instruction costs on the Cortex-M4 with zero wait states, as the Cortex-M4
// Technical Reference Manual (r0p1, "Instruction set summary", the processor's cycle table, and
// "Load/store timings") and its FPU chapter ("FPU instruction set", cycle table) give it:
//
//   data processing, MOV/MOVW/MOVT, shifts, compares, extends, bit fields,
//   saturation, reverses, MRS, MSR, CPS, hints, DMB, DSB .............. 1
//   MUL, MLA, MLS, SMULL, UMULL, SMLAL, UMLAL and the DSP multiplies .... 1
//   SDIV, UDIV ............ 2 to 12 by the operands (see divide_cycles)
//   LDR/STR (byte, halfword, word, signed), LDREX/STREX ................. 2
//   STR with an immediate offset ........................................ 1  (write buffer)
//   a load or store after a load whose result it does not use as address 1  (pipelined)
//   LDRD, STRD .......................................................... 3  (1 + N, N = 2)
//   LDM, STM, PUSH, POP ................................................. 1 + N
//   B, BL, B<c> and CBZ/CBNZ taken, BX, BLX, MOV/ADD PC, POP/LDM/LDR PC . + P when taken
//   LDR PC .............................................................. 2 + P
//   TBB, TBH ............................................................ 3 + P
//   IT .................................................................. 1, 0 after a 16-bit
//                                                                          instruction (folded)
//   ISB ................................................................. 1 + P
//   VADD, VSUB, VMUL, VNMUL, VABS, VNEG, VCMP, VCVT, VMOV, VMRS, VMSR ... 1
//   VMLA, VMLS, VNMLA, VNMLS, VFMA, VFMS, VFNMA, VFNMS .................. 3
//   VDIV, VSQRT ......................................................... 14
//   VMOV of two core registers .......................................... 2
//   VLDR, VSTR .......................................................... 2 (single), 3 (double)
//   VLDM, VSTM, VPUSH, VPOP ............................................. 1 + N (N words)
//
// P, the pipeline refill, is 1 to 3 in the manual "depending on the alignment and width of the
// target instruction, and whether the processor manages to speculate the address early". The
// rule used here: a branch whose target the decoder knows (B, BL, B<c>, CBZ) is speculated:
// P = 1, or 2 when the target is a 32-bit instruction across a word boundary; a branch to a
// register or a loaded value (BX, BLX Rm, MOV PC, POP/LDM/LDR PC, TBB/TBH) is not: P = 3, the
// manual's figure for LDR PC and TBB. Left out: the stall of an address computed by the
// instruction just before, and the cycle a literal load may lose to the fetch unit.
#ifndef QUARVEL_SIM_CORE_INSTRUCTION_TIMING_H
#define QUARVEL_SIM_CORE_INSTRUCTION_TIMING_H

#include <cstdint>

#include "core/thumb_decoder.h"

namespace quarvel::sim {

constexpr unsigned kRefillDirect = 1;
constexpr unsigned kRefillStraddle = 1;  // added when the target is 32 bits across two words
constexpr unsigned kRefillIndirect = 3;

struct InstructionTiming {
  enum class Access : std::uint8_t {
    None,
    Load,            // a single load (not to PC): what follows may pipeline with it
    Store,           // a single store
    StoreImmediate,  // a single store with an immediate offset: 1 cycle
  };
  std::uint8_t cycles = 1;  // without pairing, refill and wait states
  BranchKind branch = BranchKind::None;
  bool conditional = false;  // a branch taken only by its condition (B<c>, CBZ, CBNZ)
  Access access = Access::None;
  std::uint8_t loaded = 0xFF;      // Load: the register loaded
  std::uint16_t address_uses = 0;  // load/store: the registers that form the address (bits)
  bool it = false;                 // an IT instruction
  std::uint8_t it_length = 0;      // IT: the instructions it makes conditional
  bool divide = false;             // SDIV/UDIV: 2 here, what the operands add as it runs
  bool literal = false;            // reads a PC-relative literal at `literal_address`
  std::uint32_t literal_address = 0;
};

// `address` is where the instruction is (for PC-relative literals).
InstructionTiming time_instruction(const Instruction& insn, std::uint32_t address);

// SDIV/UDIV: the manual gives 2 to 12 cycles, ending early by the operands. The rule used: 2
// plus the quotient's significant bits (of the magnitudes, for SDIV) at 3.2 bits a cycle,
// rounded up, so that a quotient of 0 (dividend below divisor, or a divide by zero) takes 2 and
// one of 32 bits takes 12. Where the board cannot know an operand as the block starts (the block
// computes it before the divide, other than by moving an immediate), the divide takes 12.
constexpr unsigned kDivideBest = 2;
constexpr unsigned kDivideWorstCase = 12;
unsigned divide_cycles(std::uint32_t dividend, std::uint32_t divisor, bool is_signed);

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_INSTRUCTION_TIMING_H
