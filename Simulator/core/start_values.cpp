#include "core/start_values.h"

#include <bit>
#include <utility>

#include "core/register_writes.h"

namespace quarvel::sim {
namespace {

constexpr unsigned kSp = 13;
constexpr unsigned kPc = 15;

std::uint32_t field(std::uint32_t value, unsigned low, unsigned width) {
  return (value >> low) & ((1U << width) - 1U);
}

}  // namespace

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

void StartValues::step(std::uint16_t hw1, std::uint16_t hw2, bool wide, bool conditional,
                       std::uint32_t address, std::uint16_t written) {
  if (conditional || !(wide ? follow_32(hw1, hw2, address) : follow_16(hw1, address))) {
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

bool StartValues::follow_16(std::uint16_t hw, std::uint32_t address) {
  const unsigned rd = field(hw, 0, 3);
  const unsigned rn = field(hw, 3, 3);
  const unsigned high = field(hw, 8, 3);
  const unsigned rd_high = field(hw, 0, 3) | (field(hw, 7, 1) << 3);
  switch (hw >> 11) {
    case 0x00:  // LSLS #imm: MOVS rd, rm when the shift is 0
      if (field(hw, 6, 5) != 0) {
        return false;
      }
      values_[rd] = values_[rn];
      return true;
    case 0x03: {
      const unsigned op = field(hw, 9, 2);
      const StartValue& n = values_[rn];
      if (op == 0) {  // ADDS rd, rn, rm
        values_[rd] = n.plus(values_[field(hw, 6, 3)]);
      } else if (op == 2) {  // ADDS rd, rn, #imm3
        values_[rd] = n.plus(field(hw, 6, 3));
      } else if (op == 3) {  // SUBS rd, rn, #imm3
        values_[rd] = n.plus(0U - field(hw, 6, 3));
      } else {
        return false;
      }
      return true;
    }
    case 0x09:  // LDR rt, [PC, #imm8]
      values_[high] = literal_at(((address + 4) & ~3U) + field(hw, 0, 8) * 4);
      return true;
    case 0x04:  // MOVS rd, #imm8
      values_[high] = StartValue::of_constant(field(hw, 0, 8));
      return true;
    case 0x05:  // CMP rn, #imm8
      return true;
    case 0x06:  // ADDS rd, #imm8
      values_[high] = values_[high].plus(field(hw, 0, 8));
      return true;
    case 0x07:  // SUBS rd, #imm8
      values_[high] = values_[high].plus(0U - field(hw, 0, 8));
      return true;
    case 0x08:
      if ((hw & 0xFF00U) == 0x4400U && rd_high != kPc && field(hw, 3, 4) != kPc) {
        values_[rd_high] = values_[rd_high].plus(values_[field(hw, 3, 4)]);  // ADD rd, rm
        return true;
      }
      if ((hw & 0xFF00U) == 0x4600U && rd_high != kPc && field(hw, 3, 4) != kPc) {
        values_[rd_high] = values_[field(hw, 3, 4)];  // MOV rd, rm
        return true;
      }
      if ((hw & 0xFF00U) == 0x4500U || (hw & 0xFFC0U) == 0x4280U || (hw & 0xFFC0U) == 0x42C0U ||
          (hw & 0xFFC0U) == 0x4200U) {
        return true;  // CMP, CMN, TST: no register written
      }
      return false;
    case 0x14:  // ADR rd, #imm8
      values_[high] = StartValue::of_constant(((address + 4) & ~3U) + field(hw, 0, 8) * 4);
      return true;
    case 0x15:  // ADD rd, SP, #imm8
      values_[high] = values_[kSp].plus(field(hw, 0, 8) * 4);
      return true;
    case 0x16:
    case 0x17:
      if ((hw & 0xFF00U) == 0xB000U) {  // ADD/SUB SP, #imm7
        const std::uint32_t amount = field(hw, 0, 7) * 4;
        values_[kSp] = values_[kSp].plus((hw & 0x0080U) != 0 ? 0U - amount : amount);
        return true;
      }
      if ((hw & 0xF600U) == 0xB400U) {  // PUSH, POP
        const bool pop = (hw & 0x0800U) != 0;
        const auto count = static_cast<std::uint32_t>(std::popcount(field(hw, 0, 9)));
        values_[kSp] = values_[kSp].plus(pop ? count * 4 : 0U - count * 4);
        if (pop) {
          forget(static_cast<std::uint16_t>(field(hw, 0, 8)));
        }
        return true;
      }
      return false;
    default:
      return false;
  }
}

bool StartValues::follow_32(std::uint16_t hw1, std::uint16_t hw2, std::uint32_t address) {
  if ((hw1 & 0xFF7FU) == 0xF85FU && field(hw2, 12, 4) != kPc) {  // LDR.W rt, [PC, #+/-imm12]
    const std::uint32_t offset = field(hw2, 0, 12);
    const std::uint32_t base = (address + 4) & ~3U;
    values_[field(hw2, 12, 4)] = literal_at((hw1 & 0x0080U) != 0 ? base + offset : base - offset);
    return true;
  }
  if ((hw2 & 0x8000U) != 0) {
    return false;  // branches and control
  }
  const unsigned rn = field(hw1, 0, 4);
  const unsigned rd = field(hw2, 8, 4);
  if (rd == kPc) {
    return false;
  }
  if ((hw1 & 0xFB5FU) == 0xF20FU) {  // ADR.W: ADDW or SUBW rd, PC, #imm12
    const std::uint32_t imm =
        (field(hw1, 10, 1) << 11) | (field(hw2, 12, 3) << 8) | field(hw2, 0, 8);
    const std::uint32_t base = (address + 4) & ~3U;
    values_[rd] = StartValue::of_constant((hw1 & 0x00A0U) != 0 ? base - imm : base + imm);
    return true;
  }
  const std::uint32_t imm12 =
      (field(hw1, 10, 1) << 11) | (field(hw2, 12, 3) << 8) | field(hw2, 0, 8);
  if ((hw1 & 0xFBEFU) == 0xF04FU) {  // MOV.W rd, #modified
    values_[rd] = StartValue::of_constant(expand_immediate(imm12));
    return true;
  }
  if ((hw1 & 0xFBF0U) == 0xF240U) {  // MOVW rd, #imm16
    values_[rd] = StartValue::of_constant((field(hw1, 0, 4) << 12) | imm12);
    return true;
  }
  if (rn == kPc) {
    return false;
  }
  switch (hw1 & 0xFBE0U) {
    case 0xF100U:  // ADD.W rd, rn, #modified
      values_[rd] = values_[rn].plus(expand_immediate(imm12));
      return true;
    case 0xF1A0U:  // SUB.W rd, rn, #modified
      values_[rd] = values_[rn].plus(0U - expand_immediate(imm12));
      return true;
    case 0xF200U:  // ADDW rd, rn, #imm12
      values_[rd] = values_[rn].plus(imm12);
      return true;
    case 0xF2A0U:  // SUBW rd, rn, #imm12
      values_[rd] = values_[rn].plus(0U - imm12);
      return true;
    case 0xF000U:  // AND.W rd, rn, #modified: the two low bits cleared, or as they were
    case 0xF020U:  // BIC.W rd, rn, #modified
    {
      const std::uint32_t mask = expand_immediate(imm12);
      const bool clears = (hw1 & 0xFBE0U) == 0xF000U ? (mask & 3U) == 0 : (mask & 3U) == 3;
      if (!clears) {
        return false;
      }
      values_[rd] = StartValue::of_low_bits(0);
      return true;
    }
    default:
      break;
  }
  if ((hw1 & 0xFFE0U) == 0xEB00U && field(hw2, 4, 2) == 0) {  // ADD.W rd, rn, rm, LSL #n
    const unsigned shift = (field(hw2, 12, 3) << 2) | field(hw2, 6, 2);
    values_[rd] = values_[rn].plus_shifted(values_[field(hw2, 0, 4)], shift);
    return true;
  }
  return false;
}

}  // namespace quarvel::sim
