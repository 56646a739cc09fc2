#include "core/start_values.h"

#include <bit>
#include <utility>

namespace quarvel::sim {

StartValue StartValue::plus_shifted(const StartValue& other, unsigned shift) const {
  if (shift == 0) {
    return plus(other);
  }
  if (!known) {
    return unknown();
  }
  StartValue sum = *this;
  if (other.exact && other.terms[0] == kNone) {
    sum.constant += other.constant << shift;  // a constant
  } else if (shift >= 2) {
    sum.exact = false;  // adds nothing to the two low bits
  } else {
    return unknown();
  }
  return sum;
}

StartValue StartValue::plus(const StartValue& other) const {
  if (!known || !other.known) {
    return unknown();
  }
  StartValue sum = *this;
  sum.exact = exact && other.exact;
  sum.constant += other.constant;
  for (const std::uint8_t term : other.terms) {
    if (term == kNone) {
      continue;
    }
    if (sum.terms[0] == kNone) {
      sum.terms[0] = term;
    } else if (sum.terms[1] == kNone) {
      sum.terms[1] = term;
    } else {
      return unknown();
    }
  }
  return sum;
}

StartValues::StartValues(LiteralReader literal) : literal_(std::move(literal)) {
  for (unsigned r = 0; r < values_.size(); ++r) {
    values_[r] = StartValue::of_register(r);
  }
  values_[kPc] = StartValue::unknown();
}

void StartValues::step(const Instruction& insn, bool conditional, std::uint32_t address,
                       std::uint16_t written) {
  if (conditional || !follow(insn, address)) {
    forget(written);
  }
}

StartValue StartValues::literal_at(std::uint32_t address) const {
  const std::optional<std::uint32_t> word = literal_ ? literal_(address) : std::nullopt;
  return word ? StartValue::of_constant(*word) : StartValue::unknown();
}

void StartValues::forget(std::uint16_t written) {
  for (unsigned r = 0; r < values_.size(); ++r) {
    if ((written >> r & 1U) != 0) {
      values_[r] = StartValue::unknown();
    }
  }
}

bool StartValues::follow(const Instruction& insn, std::uint32_t address) {
  switch (insn.op) {
    case Op::Mov:
      return follow_move(insn);
    case Op::Add:
    case Op::Sub:
      return follow_addition(insn);
    case Op::Adr:
      if (insn.rd == kPc) {
        return false;
      }
      values_[insn.rd] = StartValue::of_constant(pc_relative_address(insn, address));
      return true;
    case Op::Load:  // LDR Rt, [PC, #imm]: the literal word
      if (!insn.pc_relative || insn.size != 4 || insn.is_signed || insn.rt == kPc) {
        return false;
      }
      values_[insn.rt] = literal_at(pc_relative_address(insn, address));
      return true;
    case Op::Cmp:
    case Op::Cmn:
    case Op::Tst:
    case Op::Teq:
      return true;  // no register written
    case Op::And:   // AND.W, BIC.W Rd, Rn, #const: the two low bits cleared, or as they were
    case Op::Bic: {
      const auto mask = static_cast<std::uint32_t>(insn.imm);
      const bool clears = insn.op == Op::And ? (mask & 3U) == 0 : (mask & 3U) == 3;
      if (insn.rm != kNoRegister || insn.rd == kPc || insn.rn == kPc || !clears) {
        return false;
      }
      values_[insn.rd] = StartValue::of_low_bits(0);
      return true;
    }
    case Op::StoreMultiple:  // PUSH, POP: SP moves by the registers
    case Op::LoadMultiple: {
      if (insn.length != 2 || insn.rn != kSp) {
        return false;
      }
      const auto bytes = static_cast<std::uint32_t>(std::popcount(insn.registers)) * 4;
      const bool pop = insn.op == Op::LoadMultiple;
      values_[kSp] = values_[kSp].plus(pop ? bytes : 0U - bytes);
      if (pop) {
        forget(insn.registers & 0xFFU);
      }
      return true;
    }
    default:
      return false;
  }
}

// MOV Rd, #imm; MOVW; MOV Rd, Rm (16-bit, without a shift).
bool StartValues::follow_move(const Instruction& insn) {
  if (insn.rd == kPc) {
    return false;
  }
  if (insn.rm == kNoRegister) {
    values_[insn.rd] = StartValue::of_constant(static_cast<std::uint32_t>(insn.imm));
    return true;
  }
  const bool plain = insn.shift.type == ShiftType::Lsl && insn.shift.amount == 0;
  if (insn.length != 2 || !plain || insn.rm == kPc) {
    return false;
  }
  values_[insn.rd] = values_[insn.rm];
  return true;
}

// ADD, SUB Rd, Rn, #imm; ADD Rd, Rn, Rm (32-bit: Rm shifted left).
bool StartValues::follow_addition(const Instruction& insn) {
  if (insn.rd == kPc) {
    return false;
  }
  if (insn.rm == kNoRegister) {
    if (insn.rn == kPc) {
      return false;
    }
    const auto imm = static_cast<std::uint32_t>(insn.imm);
    values_[insn.rd] = values_[insn.rn].plus(insn.op == Op::Sub ? 0U - imm : imm);
    return true;
  }
  if (insn.op == Op::Sub || insn.shift.type != ShiftType::Lsl) {
    return false;
  }
  values_[insn.rd] = values_[insn.rn].plus_shifted(values_[insn.rm], insn.shift.amount);
  return true;
}

}  // namespace quarvel::sim
