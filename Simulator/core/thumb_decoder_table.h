// The machinery of the decoder's tables (thumb_decoder.h): a pattern is an encoding diagram of
// the ARMv7-M Architecture Reference Manual written as text, "0100 0110 D mmmm ddd": 0 and 1 are
// the bits that must match, any other letter a field the pattern's `fields` function reads
// (spaces and '|' between the halfwords of a 32-bit one only separate). A table is searched in
// order, the first match winning, so a special case (CMP as SUB without a destination) comes
// before its general form; an index built with the table narrows each search to the patterns
// that can match the instruction's key bits.
#ifndef QUARVEL_SIM_CORE_THUMB_DECODER_TABLE_H
#define QUARVEL_SIM_CORE_THUMB_DECODER_TABLE_H

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/thumb_decoder.h"

namespace quarvel::sim::decoding {

// Fills in the fields of `insn` (its op and length set) from the instruction's bits.
using Fields = void (*)(std::uint32_t bits, Instruction& insn);

struct Pattern {
  std::uint32_t mask;
  std::uint32_t value;
  Op op;
  Fields fields;
};

// Gives a compile error (it is no constant expression) when a pattern has a wrong length.
inline void pattern_must_have_16_or_32_bits() {}

template <std::size_t N>
consteval Pattern pattern(const char (&text)[N], Op op, Fields fields) {
  std::uint32_t mask = 0;
  std::uint32_t value = 0;
  unsigned bits = 0;
  for (std::size_t i = 0; i + 1 < N; ++i) {
    const char c = text[i];
    if (c == ' ' || c == '|') {
      continue;
    }
    mask <<= 1;
    value <<= 1;
    ++bits;
    if (c == '0' || c == '1') {
      mask |= 1U;
      value |= c == '1' ? 1U : 0U;
    }
  }
  if (bits != 16 && bits != 32) {
    pattern_must_have_16_or_32_bits();
  }
  return {mask, value, op, fields};
}

constexpr std::uint32_t field(std::uint32_t bits, unsigned low, unsigned width) {
  return (bits >> low) & ((1U << width) - 1U);
}

constexpr std::int32_t sign_extend(std::uint32_t value, unsigned bits) {
  const std::uint32_t sign = 1U << (bits - 1);
  return static_cast<std::int32_t>((value ^ sign) - sign);
}

// The bits of kKey packed from bit 0 up.
template <std::uint32_t kKey>
struct KeyBits {
  static constexpr std::size_t kValues = std::size_t{1} << std::popcount(kKey);

  static constexpr std::uint32_t extract(std::uint32_t bits) {
    std::uint32_t key = 0;
    unsigned out = 0;
    for (std::uint32_t rest = kKey; rest != 0;) {  // a run of adjacent key bits at a time
      const int low = std::countr_zero(rest);
      const int width = std::countr_one(rest >> low);
      key |= ((bits >> low) & ((1U << width) - 1U)) << out;
      out += static_cast<unsigned>(width);
      rest &= ~(((1U << width) - 1U) << low);
    }
    return key;
  }

  // Calls visit(key) for each key an instruction that `row` matches may have: its fixed key
  // bits, with every value of the others.
  template <typename Visit>
  static constexpr void each_key_of(const Pattern& row, Visit visit) {
    const std::uint32_t fixed = extract(row.value & row.mask);
    const std::uint32_t free = extract(~row.mask);
    for (std::uint32_t sub = free;; sub = (sub - 1) & free) {
      visit(fixed | sub);
      if (sub == 0) {
        return;
      }
    }
  }
};

// How many (key, row) pairs an index of `table` by kKey holds.
template <std::uint32_t kKey, std::size_t kRows>
consteval std::size_t index_entries(const std::array<Pattern, kRows>& table) {
  std::size_t count = 0;
  for (const Pattern& row : table) {
    KeyBits<kKey>::each_key_of(row, [&count](std::uint32_t) { ++count; });
  }
  return count;
}

// For each value of the bits in kKey, the rows of a table that can match, in table order:
// decoding tries only those of the instruction's key.
template <std::uint32_t kKey, std::size_t kEntries>
class PatternIndex {
 public:
  using Key = KeyBits<kKey>;

  template <std::size_t kRows>
  explicit consteval PatternIndex(const std::array<Pattern, kRows>& table) {
    static_assert(kRows <= 256, "row numbers are bytes");
    for (const Pattern& row : table) {  // the rows of each key, counted
      Key::each_key_of(row, [this](std::uint32_t key) { ++begin_[key + 1]; });
    }
    for (std::size_t key = 0; key < Key::kValues; ++key) {
      begin_[key + 1] = static_cast<std::uint16_t>(begin_[key + 1] + begin_[key]);
    }
    std::array<std::uint16_t, Key::kValues> next{};
    std::copy_n(begin_.begin(), Key::kValues, next.begin());
    for (std::size_t row = 0; row < kRows; ++row) {  // and filled in, in table order
      Key::each_key_of(table[row], [&](std::uint32_t key) {
        rows_[next[key]++] = static_cast<std::uint8_t>(row);
      });
    }
  }

  std::span<const std::uint8_t> candidates(std::uint32_t bits) const {
    const std::uint32_t key = Key::extract(bits);
    return std::span(rows_).subspan(begin_[key], begin_[key + 1] - begin_[key]);
  }

 private:
  static_assert(kEntries < 0x10000, "entry offsets are 16 bits");
  std::array<std::uint16_t, Key::kValues + 1> begin_{};
  std::array<std::uint8_t, kEntries> rows_{};
};

// The first pattern of `table` that `bits` match, with its fields filled in; none: Undefined.
template <std::size_t kRows, std::uint32_t kKey, std::size_t kEntries>
Instruction decode_with(const std::array<Pattern, kRows>& table,
                        const PatternIndex<kKey, kEntries>& index, std::uint32_t bits,
                        std::uint8_t length) {
  Instruction insn;
  insn.encoding = bits;
  insn.length = length;
  for (const std::uint8_t row : index.candidates(bits)) {
    const Pattern& p = table[row];
    if ((bits & p.mask) == p.value) {
      insn.op = p.op;
      p.fields(bits, insn);
      return insn;
    }
  }
  return insn;
}

// What follows from the operation alone: its cycle class and branch kind, and whether its
// fields change them (the table has an entry for each value of Op's byte).
struct OpTraits {
  CycleClass cycles = CycleClass::Single;
  BranchKind branch = BranchKind::None;
  bool by_fields = false;
};

constexpr OpTraits traits_of(Op op) {
  switch (op) {
    case Op::Store:  // with a register offset: StoreRegister
    case Op::StoreUnprivileged:
      return {CycleClass::StoreBuffered, BranchKind::None, true};
    case Op::Load:  // LDR PC: a branch
    case Op::LoadUnprivileged:
      return {CycleClass::Load, BranchKind::None, true};
    case Op::LoadMultiple:  // with PC in the list: a branch
      return {CycleClass::Multiple, BranchKind::None, true};
    case Op::StoreMultiple:
    case Op::VLdm:
    case Op::VStm:
      return {CycleClass::Multiple};
    case Op::LoadDual:
    case Op::StoreDual:
      return {CycleClass::Dual};
    case Op::LoadExclusive:
    case Op::StoreExclusive:
      return {CycleClass::Exclusive};
    case Op::TableBranch:
      return {CycleClass::TableBranch, BranchKind::Indirect};
    case Op::Sdiv:
    case Op::Udiv:
      return {CycleClass::Divide};
    case Op::VLdr:
    case Op::VStr:
      return {CycleClass::FpLoadStore};
    case Op::VMovPairToCore:
    case Op::VMovPairFromCore:
      return {CycleClass::FpPairTransfer};
    case Op::VMla:
    case Op::VMls:
    case Op::VNmla:
    case Op::VNmls:
    case Op::VFma:
    case Op::VFms:
    case Op::VFnma:
    case Op::VFnms:
      return {CycleClass::FpMultiplyAccumulate};
    case Op::VDiv:
    case Op::VSqrt:
      return {CycleClass::FpDivide};
    case Op::B:  // conditional by its condition
      return {CycleClass::Single, BranchKind::Direct, true};
    case Op::Bl:
    case Op::Cbz:
    case Op::Cbnz:
      return {CycleClass::Single, BranchKind::Direct};
    case Op::Bx:
    case Op::Blx:
      return {CycleClass::Single, BranchKind::Indirect};
    case Op::Add:  // the 16-bit forms with any registers may write PC: a branch
    case Op::Mov:
      return {CycleClass::Single, BranchKind::None, true};
    default:
      return {};
  }
}

consteval std::array<OpTraits, 256> op_traits() {
  std::array<OpTraits, 256> table{};
  for (std::size_t op = 0; op < table.size(); ++op) {
    table[op] = traits_of(static_cast<Op>(op));
  }
  return table;
}

inline constexpr std::array<OpTraits, 256> kOpTraits = op_traits();

// After the fields: what follows from the operation and them.
inline void finish(Instruction& insn) {
  const OpTraits traits = kOpTraits[static_cast<std::uint8_t>(insn.op)];
  insn.cycles = traits.cycles;
  insn.branch = traits.branch;
  insn.conditional = insn.op == Op::Cbz || insn.op == Op::Cbnz;
  if (!traits.by_fields) {
    return;
  }
  switch (insn.op) {
    case Op::Store:
    case Op::StoreUnprivileged:
      insn.cycles = insn.rm == kNoRegister ? CycleClass::StoreBuffered : CycleClass::StoreRegister;
      break;
    case Op::Load:
    case Op::LoadUnprivileged:
      insn.branch = insn.rt == kPc && insn.size == 4 ? BranchKind::Indirect : BranchKind::None;
      break;
    case Op::LoadMultiple:
      insn.branch =
          (insn.registers & register_bit(kPc)) != 0 ? BranchKind::Indirect : BranchKind::None;
      break;
    case Op::B:
      insn.conditional = insn.cond != kAlways;
      break;
    default:  // ADD, MOV: a 32-bit one may not write PC
      insn.branch = insn.rd == kPc && insn.length == 2 ? BranchKind::Indirect : BranchKind::None;
      break;
  }
}

// The 32-bit tables: outside the coprocessor space (thumb_decoder_32.cpp) and in it
// (thumb_decoder_coprocessor.cpp); `bits` is the first halfword << 16 | the second.
Instruction decode_wide(std::uint32_t bits);
Instruction decode_coprocessor(std::uint32_t bits);

// The fields no pattern needs.
inline void no_fields(std::uint32_t, Instruction&) {}

}  // namespace quarvel::sim::decoding

#endif  // QUARVEL_SIM_CORE_THUMB_DECODER_TABLE_H
