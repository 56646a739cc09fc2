#include "core/instruction_timing.h"

#include <bit>

namespace quarvel::sim {
namespace {

using Access = InstructionTiming::Access;

// The registers that form a single load's or store's address.
std::uint16_t address_registers(const Instruction& insn) {
  return static_cast<std::uint16_t>(register_bit(insn.rn) |
                                    (insn.rn != kPc ? register_bit(insn.rm) : 0U));
}

// 1 + the words an LDM, STM, PUSH, POP, VLDM, VSTM, VPUSH or VPOP moves.
std::uint8_t multiple_cycles(const Instruction& insn) {
  const unsigned words = insn.fp ? static_cast<unsigned>(insn.imm) / 4U
                                 : static_cast<unsigned>(std::popcount(insn.registers));
  return static_cast<std::uint8_t>(1U + words);
}

void single_access(InstructionTiming& t, const Instruction& insn, std::uint8_t cycles,
                   Access access) {
  t.cycles = cycles;
  t.access = access;
  t.address_uses = address_registers(insn);
}

}  // namespace

InstructionTiming time_instruction(const Instruction& insn, std::uint32_t address) {
  InstructionTiming t;
  t.branch = insn.branch;
  t.conditional = insn.conditional;
  // A literal: the word (or words) a PC-relative load reads; LDR PC, [PC, ...] is a branch.
  const bool reads_memory = insn.op == Op::Load || insn.op == Op::LoadDual || insn.op == Op::VLdr;
  t.literal = reads_memory && insn.pc_relative && insn.branch == BranchKind::None;
  if (t.literal) {
    t.literal_address = pc_relative_address(insn, address);
  }
  switch (insn.cycles) {
    case CycleClass::Single:
      break;
    case CycleClass::Load:
      t.cycles = 2;
      if (insn.branch == BranchKind::None) {  // LDR PC: no load what follows may pair with
        single_access(t, insn, 2, Access::Load);
        t.loaded = insn.rt;
      }
      break;
    case CycleClass::StoreRegister:
      single_access(t, insn, 2, Access::Store);
      break;
    case CycleClass::StoreBuffered:
      single_access(t, insn, 1, Access::StoreImmediate);
      break;
    case CycleClass::Multiple:
      t.cycles = multiple_cycles(insn);
      break;
    case CycleClass::Dual:
      t.cycles = 3;
      if (t.literal) {  // the address is PC's: no pairing (Access::None)
        t.loaded = insn.rt;
        t.address_uses = register_bit(kPc);
      }
      break;
    case CycleClass::Exclusive:
    case CycleClass::FpPairTransfer:
      t.cycles = 2;
      break;
    case CycleClass::TableBranch:  // load, add, refill
    case CycleClass::FpMultiplyAccumulate:
      t.cycles = 3;
      break;
    case CycleClass::Divide:
      t.cycles = 2;
      t.divide = true;
      break;
    case CycleClass::FpLoadStore:
      t.cycles = insn.double_precision ? 3 : 2;
      break;
    case CycleClass::FpDivide:
      t.cycles = 14;
      break;
  }
  if (insn.op == Op::It) {
    t.it = true;
    t.it_length = static_cast<std::uint8_t>(ItState::it_length(insn));
  }
  if (insn.op == Op::Isb) {
    t.branch = BranchKind::Indirect;  // refills as a branch does
  }
  return t;
}

unsigned divide_cycles(std::uint32_t dividend, std::uint32_t divisor, bool is_signed) {
  const auto magnitude = [is_signed](std::uint32_t value) {
    return is_signed && (value & 0x80000000U) != 0 ? 0U - value : value;
  };
  dividend = magnitude(dividend);
  divisor = magnitude(divisor);
  if (divisor == 0) {
    return kDivideBest;
  }
  const auto quotient_bits = static_cast<unsigned>(32 - std::countl_zero(dividend / divisor));
  return kDivideBest + (quotient_bits * (kDivideWorstCase - kDivideBest) + 31U) / 32U;
}

}  // namespace quarvel::sim
