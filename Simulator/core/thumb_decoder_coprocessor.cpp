// The coprocessor space of the 32-bit Thumb instructions (ARMv7-M Architecture Reference Manual,
// A5.3.18): the floating-point instructions of coprocessors 10 and 11 (A6.4 to A6.7), then the
// generic forms, which name a coprocessor this core does not have.
#include "core/thumb_decoder.h"
#include "core/thumb_decoder_table.h"

namespace quarvel::sim {
namespace {

using decoding::field;
using decoding::pattern;

// An S register's number is Vx:X, a D register's X:Vx (X a single bit elsewhere); sz: bit 8.
std::uint8_t fp_register(std::uint32_t bits, unsigned four_bits, unsigned extra_bit) {
  const std::uint32_t v = field(bits, four_bits, 4);
  const std::uint32_t x = field(bits, extra_bit, 1);
  return static_cast<std::uint8_t>(field(bits, 8, 1) != 0 ? x << 4 | v : v << 1 | x);
}

constexpr unsigned kVd = 12;  // with D at 22
constexpr unsigned kVn = 16;  // with N at 7
constexpr unsigned kVm = 0;   // with M at 5

std::uint8_t vd(std::uint32_t bits) {
  return fp_register(bits, kVd, 22);
}
std::uint8_t vn(std::uint32_t bits) {
  return fp_register(bits, kVn, 7);
}
std::uint8_t vm(std::uint32_t bits) {
  return fp_register(bits, kVm, 5);
}

// ---- Extension register load/store (A6.5), 64-bit transfers (A6.7) ----

void load_store(std::uint32_t bits, Instruction& insn) {  // VLDR Sd, [Rn, #+/-imm8 * 4]
  insn.rd = vd(bits);
  insn.rn = static_cast<std::uint8_t>(field(bits, 16, 4));
  insn.double_precision = field(bits, 8, 1) != 0;
  const auto offset = static_cast<std::int32_t>(field(bits, 0, 8) * 4);
  insn.imm = field(bits, 23, 1) != 0 ? offset : -offset;
  insn.size = insn.double_precision ? 8 : 4;
}

void load(std::uint32_t bits, Instruction& insn) {  // and VLDR Sd, [PC, #+/-imm8 * 4]
  load_store(bits, insn);
  insn.pc_relative = insn.rn == kPc;
}

void multiple(std::uint32_t bits, Instruction& insn) {  // VLDMIA Rn{!}, {list}; VPUSH; VPOP
  insn.rd = vd(bits);
  insn.rn = static_cast<std::uint8_t>(field(bits, 16, 4));
  insn.double_precision = field(bits, 8, 1) != 0;
  insn.imm = static_cast<std::int32_t>(field(bits, 0, 8) * 4);
  insn.size = 4;
  insn.writeback = field(bits, 21, 1) != 0;
  insn.decrement = field(bits, 24, 1) != 0;
}

void pair(std::uint32_t bits, Instruction& insn) {  // VMOV Sm, Sm1, Rt, Rt2; VMOV Dm, Rt, Rt2
  insn.rt = static_cast<std::uint8_t>(field(bits, 12, 4));
  insn.rt2 = static_cast<std::uint8_t>(field(bits, 16, 4));
  insn.rm = vm(bits);
  insn.double_precision = field(bits, 8, 1) != 0;
}

// ---- Data processing (A6.4) ----

void three(std::uint32_t bits, Instruction& insn) {  // VADD.F32 Sd, Sn, Sm
  insn.rd = vd(bits);
  insn.rn = vn(bits);
  insn.rm = vm(bits);
  insn.double_precision = field(bits, 8, 1) != 0;
}

void two(std::uint32_t bits, Instruction& insn) {  // VABS.F32 Sd, Sm; VCVT; VCMP
  three(bits, insn);
  insn.rn = kNoRegister;
}

void immediate(std::uint32_t bits, Instruction& insn) {  // VMOV.F32 Sd, #imm (imm4H:imm4L)
  insn.rd = vd(bits);
  insn.imm = static_cast<std::int32_t>(field(bits, 16, 4) << 4 | field(bits, 0, 4));
  insn.double_precision = field(bits, 8, 1) != 0;
}

// ---- 8, 16 and 32-bit transfers (A6.6) ----

void single_transfer(std::uint32_t bits, Instruction& insn) {  // VMOV Sn, Rt; VMOV Rt, Sn
  insn.rt = static_cast<std::uint8_t>(field(bits, 12, 4));
  insn.rn = static_cast<std::uint8_t>(field(bits, 16, 4) << 1 | field(bits, 7, 1));
}

void scalar_transfer(std::uint32_t bits, Instruction& insn) {  // VMOV.32 Dd[x], Rt: imm = x
  insn.rt = static_cast<std::uint8_t>(field(bits, 12, 4));
  insn.rn = static_cast<std::uint8_t>(field(bits, 7, 1) << 4 | field(bits, 16, 4));
  insn.imm = static_cast<std::int32_t>(field(bits, 21, 1));
  insn.double_precision = true;
}

void system_register(std::uint32_t bits, Instruction& insn) {  // VMRS Rt, FPSCR: imm = reg
  insn.rt = static_cast<std::uint8_t>(field(bits, 12, 4));
  insn.imm = static_cast<std::int32_t>(field(bits, 16, 4));
}

void read_system_register(std::uint32_t bits, Instruction& insn) {  // Rt = 15: APSR_nzcv
  system_register(bits, insn);
  insn.sets_flags = insn.rt == kPc;
}

// ---- Generic coprocessor instructions ----

void coprocessor_memory(std::uint32_t bits, Instruction& insn) {  // LDC, STC p, CRd, [Rn, ...]
  insn.rn = static_cast<std::uint8_t>(field(bits, 16, 4));
  const auto offset = static_cast<std::int32_t>(field(bits, 0, 8) * 4);
  insn.imm = field(bits, 23, 1) != 0 ? offset : -offset;
  insn.writeback = field(bits, 21, 1) != 0;
  insn.post_indexed = field(bits, 24, 1) == 0;
}

void coprocessor_pair(std::uint32_t bits, Instruction& insn) {  // MCRR, MRRC p, op, Rt, Rt2, CRm
  insn.rt = static_cast<std::uint8_t>(field(bits, 12, 4));
  insn.rt2 = static_cast<std::uint8_t>(field(bits, 16, 4));
}

void coprocessor_register(std::uint32_t bits, Instruction& insn) {  // MCR, MRC p, op, Rt, ...
  insn.rt = static_cast<std::uint8_t>(field(bits, 12, 4));
}

constexpr auto kPatterns = std::to_array<decoding::Pattern>({
    // Floating point: 64-bit transfers, extension register loads and stores
    pattern("1110 1100 0100 TTTT | tttt 101 s 00 m 1 mmmm", Op::VMovPairFromCore, pair),
    pattern("1110 1100 0101 TTTT | tttt 101 s 00 m 1 mmmm", Op::VMovPairToCore, pair),
    pattern("1110 110 01 d w 0 nnnn | dddd 101 s iiiiiiii", Op::VStm, multiple),
    pattern("1110 110 10 d 1 0 nnnn | dddd 101 s iiiiiiii", Op::VStm, multiple),
    pattern("1110 110 1 u d 0 0 nnnn | dddd 101 s iiiiiiii", Op::VStr, load_store),
    pattern("1110 110 01 d w 1 nnnn | dddd 101 s iiiiiiii", Op::VLdm, multiple),
    pattern("1110 110 10 d 1 1 nnnn | dddd 101 s iiiiiiii", Op::VLdm, multiple),
    pattern("1110 110 1 u d 0 1 nnnn | dddd 101 s iiiiiiii", Op::VLdr, load),
    // Floating point: data processing (opc1 in 23, 21:20; opc2 in 19:16; opc3 in 7:6)
    pattern("1110 1110 0 d 00 nnnn | dddd 101 s n 0 m 0 mmmm", Op::VMla, three),
    pattern("1110 1110 0 d 00 nnnn | dddd 101 s n 1 m 0 mmmm", Op::VMls, three),
    pattern("1110 1110 0 d 01 nnnn | dddd 101 s n 0 m 0 mmmm", Op::VNmls, three),
    pattern("1110 1110 0 d 01 nnnn | dddd 101 s n 1 m 0 mmmm", Op::VNmla, three),
    pattern("1110 1110 0 d 10 nnnn | dddd 101 s n 0 m 0 mmmm", Op::VMul, three),
    pattern("1110 1110 0 d 10 nnnn | dddd 101 s n 1 m 0 mmmm", Op::VNmul, three),
    pattern("1110 1110 0 d 11 nnnn | dddd 101 s n 0 m 0 mmmm", Op::VAdd, three),
    pattern("1110 1110 0 d 11 nnnn | dddd 101 s n 1 m 0 mmmm", Op::VSub, three),
    pattern("1110 1110 1 d 00 nnnn | dddd 101 s n 0 m 0 mmmm", Op::VDiv, three),
    pattern("1110 1110 1 d 01 nnnn | dddd 101 s n 0 m 0 mmmm", Op::VFnms, three),
    pattern("1110 1110 1 d 01 nnnn | dddd 101 s n 1 m 0 mmmm", Op::VFnma, three),
    pattern("1110 1110 1 d 10 nnnn | dddd 101 s n 0 m 0 mmmm", Op::VFma, three),
    pattern("1110 1110 1 d 10 nnnn | dddd 101 s n 1 m 0 mmmm", Op::VFms, three),
    pattern("1110 1110 1 d 11 iiii | dddd 101 s x 0 x 0 iiii", Op::VMovImmediate, immediate),
    pattern("1110 1110 1 d 11 0000 | dddd 101 s 0 1 m 0 mmmm", Op::VMovRegister, two),
    pattern("1110 1110 1 d 11 0000 | dddd 101 s 1 1 m 0 mmmm", Op::VAbs, two),
    pattern("1110 1110 1 d 11 0001 | dddd 101 s 0 1 m 0 mmmm", Op::VNeg, two),
    pattern("1110 1110 1 d 11 0001 | dddd 101 s 1 1 m 0 mmmm", Op::VSqrt, two),
    pattern("1110 1110 1 d 11 001 o | dddd 101 s t 1 m 0 mmmm", Op::VCvt, two),  // VCVTB, VCVTT
    pattern("1110 1110 1 d 11 010 z | dddd 101 s e 1 m 0 mmmm", Op::VCmp, two),
    pattern("1110 1110 1 d 11 0111 | dddd 101 s 1 1 m 0 mmmm", Op::VCvt, two),   // F64 <-> F32
    pattern("1110 1110 1 d 11 1000 | dddd 101 s o 1 m 0 mmmm", Op::VCvt, two),   // from integer
    pattern("1110 1110 1 d 11 101 u | dddd 101 s x 1 m 0 mmmm", Op::VCvt, two),  // from fixed
    pattern("1110 1110 1 d 11 110 u | dddd 101 s r 1 m 0 mmmm", Op::VCvt, two),  // to integer
    pattern("1110 1110 1 d 11 111 u | dddd 101 s x 1 m 0 mmmm", Op::VCvt, two),  // to fixed
    // Floating point: transfers of 8, 16 and 32 bits
    pattern("1110 1110 000 0 nnnn | tttt 1010 n xx 1 xxxx", Op::VMovFromCore, single_transfer),
    pattern("1110 1110 000 1 nnnn | tttt 1010 n xx 1 xxxx", Op::VMovToCore, single_transfer),
    pattern("1110 1110 111 0 rrrr | tttt 1010 x xx 1 xxxx", Op::VMsr, system_register),
    pattern("1110 1110 111 1 rrrr | tttt 1010 x xx 1 xxxx", Op::VMrs, read_system_register),
    pattern("1110 1110 00 h 0 dddd | tttt 1011 d 00 1 xxxx", Op::VMovScalarFromCore,
            scalar_transfer),
    pattern("1110 1110 00 h 1 nnnn | tttt 1011 n 00 1 xxxx", Op::VMovScalarToCore, scalar_transfer),
    // The rest of coprocessors 10 and 11 (the T = 1 forms included)
    pattern("111x 11xx xxxx xxxx | xxxx 101x xxxx xxxx", Op::Undefined, decoding::no_fields),
    // Other coprocessors
    pattern("111x 1100 000x xxxx | xxxx xxxx xxxx xxxx", Op::Undefined, decoding::no_fields),
    pattern("111x 1100 0100 TTTT | tttt cccc oooo mmmm", Op::Mcrr, coprocessor_pair),
    pattern("111x 1100 0101 TTTT | tttt cccc oooo mmmm", Op::Mrrc, coprocessor_pair),
    pattern("111x 110 p u d w 0 nnnn | dddd cccc iiiiiiii", Op::Stc, coprocessor_memory),
    pattern("111x 110 p u d w 1 nnnn | dddd cccc iiiiiiii", Op::Ldc, coprocessor_memory),
    pattern("111x 1110 oooo nnnn | dddd cccc ooo 0 mmmm", Op::Cdp, decoding::no_fields),
    pattern("111x 1110 ooo 0 nnnn | tttt cccc ooo 1 mmmm", Op::Mcr, coprocessor_register),
    pattern("111x 1110 ooo 1 nnnn | tttt cccc ooo 1 mmmm", Op::Mrc, coprocessor_register),
});

// The first halfword's T (28) and op1 (25:20), the second's coproc<3:1> (11:9).
constexpr std::uint32_t kKey = 0x13F00E00U;
constexpr decoding::PatternIndex<kKey, decoding::index_entries<kKey>(kPatterns)> kIndex(kPatterns);

}  // namespace

namespace decoding {

Instruction decode_coprocessor(std::uint32_t bits) {
  return decode_with(kPatterns, kIndex, bits, 4);
}

}  // namespace decoding
}  // namespace quarvel::sim
