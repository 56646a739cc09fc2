#include "core/register_writes.h"

namespace quarvel::sim {
namespace {

constexpr std::uint16_t bit(unsigned reg) {
  return static_cast<std::uint16_t>(1U << (reg & 15U));
}

// By the group of the 16-bit instruction (its top five bits): the register in its
// destination position, bits 2:0 or 10:8.
std::uint16_t named_16(std::uint16_t hw) {
  const std::uint16_t low = bit(hw & 7U);
  const std::uint16_t high = bit((hw >> 8) & 7U);
  switch (hw >> 11) {
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07:  // MOV, CMP, ADD, SUB with an 8-bit immediate
    case 0x09:  // LDR literal
    case 0x12:
    case 0x13:  // SP-relative
    case 0x14:
    case 0x15:  // ADR, ADD Rd, SP, #imm
    case 0x18:  // STM: the base's write-back
      return high;
    case 0x08:
      if ((hw & 0x0400U) == 0) {
        return low;  // data processing
      }
      if ((hw & 0xFF00U) == 0x4700U) {
        return bit(kLr);  // BX, BLX
      }
      return bit(((hw >> 4) & 8U) | (hw & 7U));  // ADD, CMP, MOV with high registers
    case 0x16:
    case 0x17:  // miscellaneous: SP adjustments, PUSH, POP, extends, reverses
      return static_cast<std::uint16_t>(bit(kSp) | low |
                                        ((hw & 0xFE00U) == 0xBC00U ? hw & 0xFFU : 0U));
    case 0x19:  // LDM
      return static_cast<std::uint16_t>(high | (hw & 0xFFU));
    case 0x1A:
    case 0x1B:
    case 0x1C:  // branches, SVC, UDF
      return 0;
    default:  // shifts, add and subtract with a register or 3-bit immediate, loads, stores
      return low;
  }
}

std::uint16_t named_32(std::uint16_t first, std::uint16_t second) {
  std::uint16_t named =
      bit(second >> 12) | bit((second >> 8) & 15U) | bit(first & 15U) | bit(kSp) | bit(kLr);
  if ((first & 0xFE50U) == 0xE810U) {
    named |= second;  // LDM, POP.W: the register list
  }
  return named;
}

}  // namespace

std::uint16_t registers_named_as_written(const Instruction& insn) {
  if (insn.length == 2) {
    return named_16(static_cast<std::uint16_t>(insn.encoding));
  }
  return named_32(static_cast<std::uint16_t>(insn.encoding >> 16),
                  static_cast<std::uint16_t>(insn.encoding));
}

std::optional<ImmediateMove> immediate_move(const Instruction& insn) {
  if (insn.rm != kNoRegister || (insn.op != Op::Mov && insn.op != Op::Mvn)) {
    return std::nullopt;
  }
  const auto value = static_cast<std::uint32_t>(insn.imm);
  return ImmediateMove{insn.rd, insn.op == Op::Mvn ? ~value : value};
}

}  // namespace quarvel::sim
