/*
 * Turns two halfwords into one Instruction and answers questions about decoded ones.
 * decode_thumb32 picks the coprocessor or the wide table from the first halfword, marks FPU
 * encodings, then runs finish on the filled result. registers_written relies on that fp mark,
 * because floating-point instructions reuse rd, rn and rm for S or D register numbers.
 */
#include "core/thumb_decoder.h"

#include <bit>

#include "core/thumb_decoder_table.h"

namespace quarvel::sim {
namespace {

std::uint16_t written_back(const Instruction& insn) {
  return insn.writeback ? register_bit(insn.rn) : std::uint16_t{0};
}

// The core registers a floating-point instruction writes: those it moves data to.
std::uint16_t fp_registers_written(const Instruction& insn) {
  switch (insn.op) {
    case Op::VLdm:
    case Op::VStm:
      return written_back(insn);
    case Op::VMovToCore:
    case Op::VMovScalarToCore:
      return register_bit(insn.rt);
    case Op::VMovPairToCore:
      return static_cast<std::uint16_t>(register_bit(insn.rt) | register_bit(insn.rt2));
    case Op::VMrs:
      return insn.rt == kPc ? std::uint16_t{0} : register_bit(insn.rt);  // APSR_nzcv: flags
    default:
      return 0;
  }
}

}  // namespace

// The coprocessor space (coprocessor 10 and 11 in it: the FPU) has a table of its own.
Instruction decode_thumb32(std::uint16_t first, std::uint16_t second) {
  const std::uint32_t bits = std::uint32_t{first} << 16 | second;
  const bool coprocessor = (first & 0xEC00U) == 0xEC00U;
  Instruction insn = coprocessor ? decoding::decode_coprocessor(bits) : decoding::decode_wide(bits);
  // Bits 11:9 equal to 101 leave bit 8 free, so this accepts coprocessors 10 and 11 alike.
  insn.fp = coprocessor && (second & 0x0E00U) == 0x0A00U;
  decoding::finish(insn);
  return insn;
}

// The lowest set bit of the mask ends the block: mask 1000 gives 4 - 3 = 1 instruction, mask 0001
// gives 4 - 0 = 4. The mask must not be zero; the 16-bit table lists those encodings as hints,
// ahead of IT.
unsigned ItState::it_length(const Instruction& it) {
  return 4U - static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(it.imm) & 0xFU));
}

std::uint16_t registers_written(const Instruction& insn) {
  // This must come first: the default case below would report an S register number in rd as a core
  // register.
  if (insn.fp) {
    return fp_registers_written(insn);
  }
  const std::uint16_t rt = register_bit(insn.rt);
  switch (insn.op) {
    case Op::Load:
    case Op::LoadUnprivileged:
    case Op::LoadExclusive:
    case Op::Mrc:
      return static_cast<std::uint16_t>(rt | written_back(insn));
    case Op::LoadDual:
    case Op::Mrrc:
      return static_cast<std::uint16_t>(rt | register_bit(insn.rt2) | written_back(insn));
    case Op::LoadMultiple:
      return static_cast<std::uint16_t>(insn.registers | written_back(insn));
    case Op::Bl:
    case Op::Blx:
      return register_bit(kLr);
    case Op::Undefined:
    case Op::Preload:
    case Op::TableBranch:
      return 0;
    default:  // data processing, multiplies, MRS, STREX (its status), stores written back
      return static_cast<std::uint16_t>(register_bit(insn.rd) | register_bit(insn.rd2) |
                                        written_back(insn));
  }
}

bool is_store(Op op) {
  return op == Op::Store || op == Op::StoreUnprivileged || op == Op::StoreDual ||
         op == Op::StoreMultiple || op == Op::StoreExclusive;
}

}  // namespace quarvel::sim
