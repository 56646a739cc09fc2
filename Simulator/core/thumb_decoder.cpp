#include "core/thumb_decoder.h"

#include <bit>

#include "core/thumb_decoder_table.h"

namespace quarvel::sim {
namespace decoding {
namespace {

CycleClass cycle_class(const Instruction& insn) {
  switch (insn.op) {
    case Op::Load:
    case Op::LoadUnprivileged:
      return CycleClass::Load;
    case Op::Store:
    case Op::StoreUnprivileged:
      return insn.rm == kNoRegister ? CycleClass::StoreBuffered : CycleClass::StoreRegister;
    case Op::LoadMultiple:
    case Op::StoreMultiple:
    case Op::VLdm:
    case Op::VStm:
      return CycleClass::Multiple;
    case Op::LoadDual:
    case Op::StoreDual:
      return CycleClass::Dual;
    case Op::LoadExclusive:
    case Op::StoreExclusive:
      return CycleClass::Exclusive;
    case Op::TableBranch:
      return CycleClass::TableBranch;
    case Op::Sdiv:
    case Op::Udiv:
      return CycleClass::Divide;
    case Op::VLdr:
    case Op::VStr:
      return CycleClass::FpLoadStore;
    case Op::VMovPairToCore:
    case Op::VMovPairFromCore:
      return CycleClass::FpPairTransfer;
    case Op::VMla:
    case Op::VMls:
    case Op::VNmla:
    case Op::VNmls:
    case Op::VFma:
    case Op::VFms:
    case Op::VFnma:
    case Op::VFnms:
      return CycleClass::FpMultiplyAccumulate;
    case Op::VDiv:
    case Op::VSqrt:
      return CycleClass::FpDivide;
    default:
      return CycleClass::Single;
  }
}

BranchKind branch_kind(const Instruction& insn) {
  switch (insn.op) {
    case Op::B:
    case Op::Bl:
    case Op::Cbz:
    case Op::Cbnz:
      return BranchKind::Direct;
    case Op::Bx:
    case Op::Blx:
    case Op::TableBranch:
      return BranchKind::Indirect;
    case Op::Load:
    case Op::LoadUnprivileged:
      return insn.rt == kPc && insn.size == 4 ? BranchKind::Indirect : BranchKind::None;
    case Op::LoadMultiple:
      return (insn.registers & register_bit(kPc)) != 0 ? BranchKind::Indirect : BranchKind::None;
    case Op::Add:
    case Op::Mov:  // the 16-bit forms with any registers (a 32-bit one may not write PC)
      return insn.rd == kPc && insn.length == 2 ? BranchKind::Indirect : BranchKind::None;
    default:
      return BranchKind::None;
  }
}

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

void finish(Instruction& insn) {
  insn.cycles = cycle_class(insn);
  insn.branch = branch_kind(insn);
  insn.conditional =
      insn.op == Op::Cbz || insn.op == Op::Cbnz || (insn.op == Op::B && insn.cond != kAlways);
}

}  // namespace decoding

Instruction decode_thumb32(std::uint16_t first, std::uint16_t second) {
  const std::uint32_t bits = std::uint32_t{first} << 16 | second;
  const bool coprocessor = (first & 0xEC00U) == 0xEC00U;
  Instruction insn =
      coprocessor ? decoding::decode_coprocessor(bits) : decoding::decode_wide(bits);
  insn.fp = coprocessor && (second & 0x0E00U) == 0x0A00U;
  decoding::finish(insn);
  return insn;
}

unsigned ItState::it_length(const Instruction& it) {
  return 4U - static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(it.imm) & 0xFU));
}

std::uint16_t registers_written(const Instruction& insn) {
  if (insn.fp) {
    return decoding::fp_registers_written(insn);
  }
  const std::uint16_t rt = register_bit(insn.rt);
  switch (insn.op) {
    case Op::Load:
    case Op::LoadUnprivileged:
    case Op::LoadExclusive:
    case Op::Mrc:
      return static_cast<std::uint16_t>(rt | decoding::written_back(insn));
    case Op::LoadDual:
    case Op::Mrrc:
      return static_cast<std::uint16_t>(rt | register_bit(insn.rt2) | decoding::written_back(insn));
    case Op::LoadMultiple:
      return static_cast<std::uint16_t>(insn.registers | decoding::written_back(insn));
    case Op::Bl:
    case Op::Blx:
      return register_bit(kLr);
    case Op::Undefined:
    case Op::Preload:
    case Op::TableBranch:
      return 0;
    default:  // data processing, multiplies, MRS, STREX (its status), stores written back
      return static_cast<std::uint16_t>(register_bit(insn.rd) | register_bit(insn.rd2) |
                                        decoding::written_back(insn));
  }
}

bool is_load(Op op) {
  return op == Op::Load || op == Op::LoadUnprivileged || op == Op::LoadDual ||
         op == Op::LoadMultiple || op == Op::LoadExclusive;
}

bool is_store(Op op) {
  return op == Op::Store || op == Op::StoreUnprivileged || op == Op::StoreDual ||
         op == Op::StoreMultiple || op == Op::StoreExclusive;
}

}  // namespace quarvel::sim
