// The Thumb decoder against encodings worked out by hand from the encoding diagrams of the
// ARMv7-M Architecture Reference Manual (and held to the assembler's own): each decodes into the
// fields written beside it, every other field at its default.
#include "core/thumb_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "benches/core_program.h"

namespace quarvel::sim {

// Checks the decoder by comparing whole Instruction values with a table of expected ones. Each row
// goes through decode(), which picks the 16-bit or 32-bit decoder, and a second test assembles the
// same rows to confirm their encodings. The remaining tests cover what is built on a decoded
// instruction: walking code, IT state, branch and literal addresses, and the set of registers
// written. PrintTo sits beside Instruction, outside the unnamed namespace, because GoogleTest
// finds it by argument-dependent lookup when a comparison fails.
void PrintTo(const Instruction& i, std::ostream* out) {
  // A std::uint8_t sent to a stream prints as a character, so the number goes through
  // std::to_string. An absent register prints as "-", which keeps it apart from r0.
  const auto reg = [](std::uint8_t r) {
    return r == kNoRegister ? std::string("-") : std::to_string(r);
  };
  *out << "{op " << static_cast<int>(i.op) << " length " << int{i.length} << " rd " << reg(i.rd)
       << " rd2 " << reg(i.rd2) << " rt " << reg(i.rt) << " rt2 " << reg(i.rt2) << " rn "
       << reg(i.rn) << " rm " << reg(i.rm) << " ra " << reg(i.ra) << " imm " << i.imm
       << " registers " << i.registers << " shift " << static_cast<int>(i.shift.type) << "/"
       << int{i.shift.amount} << " cond " << int{i.cond} << " size " << int{i.size} << " cycles "
       << static_cast<int>(i.cycles) << " branch " << static_cast<int>(i.branch) << " flags "
       << i.sets_flags << i.is_signed << i.writeback << i.post_indexed << i.decrement
       << i.pc_relative << i.conditional << i.fp << i.double_precision << "}";
}

namespace testing {
namespace {

using C = CycleClass;
using S = ShiftType;
// For branches whose offset is in the encoding itself, such as B, BL and CBZ; the offset is then
// in imm.
constexpr BranchKind kDirect = BranchKind::Direct;
// For branches whose target comes from a register or from memory: BX, a move or load into PC, a
// POP that includes PC, and the table branches.
constexpr BranchKind kIndirect = BranchKind::Indirect;

// One row of the table. A row without assembly is still decoded and compared, but the assembler
// test skips it.
struct DecodeCase {
  // The instruction as the assembler takes it (an IT with the block it opens), or null for an
  // encoding that has none on this core.
  const char* assembly;
  // The size follows from the value: the first halfword of a 32-bit instruction is 0xE800 or more,
  // so shifted up it exceeds 0xFFFF, while a 16-bit encoding never does. For example, 0xF8D1300C
  // is the halfword 0xF8D1 followed by 0x300C.
  std::uint32_t encoding;  // 16 bits, or the first halfword << 16 | the second
  // Designated initializers must follow the order in which Instruction declares its members, which
  // is why imm and registers come before op in the rows. A field that a row leaves out is expected
  // at its default, so an empty {} demands that the decoder sets nothing but encoding and length.
  Instruction expected;    // encoding and length aside
};

// The table is a function-local static, built on the first call, so it is ready for whichever test
// or registration asks first, whatever the order of static initialization.
const std::vector<DecodeCase>& cases() {
  // Immediates are expected in their final form, scaled, expanded and signed. In 0x4A04 the field
  // 4 counts words, so imm is 16; 0xF04F10FF expands to 0x00FF00FF; "b ." gives -4 because PC
  // reads 4 ahead. A right shift encoded as 0 means 32, as in 0x1008. In register lists bit n is
  // register n, so PUSH's separate LR bit becomes bit 14: 0x30 for r4 and r5 turns into 0x4030.
  // Some fields serve twice: UBFX keeps its lowest bit in imm and its width in size.
  static const std::vector<DecodeCase> table = {
      // 16-bit: shifts, add, subtract, move, compare; data processing
      {"movs r1, #5", 0x2105, {.imm = 5, .op = Op::Mov, .rd = 1, .sets_flags = true}},
      {"lsls r2, r3, #4",
       0x011A,
       {.op = Op::Mov, .rd = 2, .rm = 3, .shift = {S::Lsl, 4}, .sets_flags = true}},
      {"asrs r0, r1, #32",
       0x1008,
       {.op = Op::Mov, .rd = 0, .rm = 1, .shift = {S::Asr, 32}, .sets_flags = true}},
      {"adds r0, r1, r2", 0x1888, {.op = Op::Add, .rd = 0, .rn = 1, .rm = 2, .sets_flags = true}},
      {"subs r3, #200", 0x3BC8, {.imm = 200, .op = Op::Sub, .rd = 3, .rn = 3, .sets_flags = true}},
      {"cmp r4, #0", 0x2C00, {.op = Op::Cmp, .rn = 4, .sets_flags = true}},
      {"negs r0, r1", 0x4248, {.op = Op::Rsb, .rd = 0, .rn = 1, .sets_flags = true}},
      {"muls r2, r5, r2", 0x436A, {.op = Op::Mul, .rd = 2, .rn = 5, .rm = 2, .sets_flags = true}},
      // 16-bit: high registers, branch and exchange
      {"mov r8, r1", 0x4688, {.op = Op::Mov, .rd = 8, .rm = 1}},
      {"add sp, r2", 0x4495, {.op = Op::Add, .rd = kSp, .rn = kSp, .rm = 2}},
      {"mov pc, lr", 0x46F7, {.op = Op::Mov, .rd = kPc, .rm = kLr, .branch = kIndirect}},
      {"bx lr", 0x4770, {.op = Op::Bx, .rm = kLr, .branch = kIndirect}},
      {"blx r3", 0x4798, {.op = Op::Blx, .rm = 3, .branch = kIndirect}},
      // 16-bit: loads and stores, PC- and SP-relative
      {"ldr r2, [pc, #16]",
       0x4A04,
       {.imm = 16,
        .op = Op::Load,
        .rt = 2,
        .rn = kPc,
        .size = 4,
        .cycles = C::Load,
        .pc_relative = true}},
      {"ldrsh r1, [r2, r3]",
       0x5ED1,
       {.op = Op::Load,
        .rt = 1,
        .rn = 2,
        .rm = 3,
        .size = 2,
        .cycles = C::Load,
        .is_signed = true}},
      {"strb r0, [r1, #3]",
       0x70C8,
       {.imm = 3, .op = Op::Store, .rt = 0, .rn = 1, .size = 1, .cycles = C::StoreBuffered}},
      {"str r0, [r1, r2]",
       0x5088,
       {.op = Op::Store, .rt = 0, .rn = 1, .rm = 2, .size = 4, .cycles = C::StoreRegister}},
      {"ldr r3, [sp, #8]",
       0x9B02,
       {.imm = 8, .op = Op::Load, .rt = 3, .rn = kSp, .size = 4, .cycles = C::Load}},
      {"add r1, pc, #8", 0xA102, {.imm = 8, .op = Op::Adr, .rd = 1, .pc_relative = true}},
      {"add r2, sp, #16", 0xAA04, {.imm = 16, .op = Op::Add, .rd = 2, .rn = kSp}},
      // 16-bit: miscellaneous
      {"sub sp, #8", 0xB082, {.imm = 8, .op = Op::Sub, .rd = kSp, .rn = kSp}},
      {"cbz r1, . + 8",
       0xB111,
       {.imm = 4, .op = Op::Cbz, .rn = 1, .branch = kDirect, .conditional = true}},
      {"uxtb r0, r4", 0xB2E0, {.op = Op::Uxtb, .rd = 0, .rm = 4}},
      {"push {r4, r5, lr}",
       0xB530,
       {.registers = 0x4030,
        .op = Op::StoreMultiple,
        .rn = kSp,
        .size = 4,
        .cycles = C::Multiple,
        .writeback = true,
        .decrement = true}},
      {"pop {r4, pc}",
       0xBD10,
       {.registers = 0x8010,
        .op = Op::LoadMultiple,
        .rn = kSp,
        .size = 4,
        .cycles = C::Multiple,
        .branch = kIndirect,
        .writeback = true}},
      {"cpsid i", 0xB672, {.imm = 0b110, .op = Op::Cps}},
      {"bkpt #0xab", 0xBEAB, {.imm = 0xAB, .op = Op::Bkpt}},
      {"itte ne\naddne r0, r0\naddne r0, r0\naddeq r0, r0",
       0xBF1A,
       {.imm = 0b1010, .op = Op::It, .cond = 0x1}},
      {"wfi", 0xBF30, {.op = Op::Wfi}},
      {"sev", 0xBF40, {.op = Op::Sev}},
      // 16-bit: multiple transfers (LDM writes the base back unless it loads it), branches
      {"ldm r2, {r1, r2}",
       0xCA06,
       {.registers = 0x6, .op = Op::LoadMultiple, .rn = 2, .size = 4, .cycles = C::Multiple}},
      {"stm r0!, {r1, r3}",
       0xC00A,
       {.registers = 0xA,
        .op = Op::StoreMultiple,
        .rn = 0,
        .size = 4,
        .cycles = C::Multiple,
        .writeback = true}},
      {"bne .",
       0xD1FE,
       {.imm = -4, .op = Op::B, .cond = 0x1, .branch = kDirect, .conditional = true}},
      {"udf #7", 0xDE07, {.imm = 7, .op = Op::Udf}},
      {"svc #1", 0xDF01, {.imm = 1, .op = Op::Svc}},
      {"b .", 0xE7FE, {.imm = -4, .op = Op::B, .branch = kDirect}},
      // 16-bit: unallocated (miscellaneous 0110 000x, REV with op 10)
      {nullptr, 0xB600, {}},
      {nullptr, 0xBA80, {}},
      // 32-bit: loads and stores with every addressing mode
      {"ldr.w r3, [r1, #12]",
       0xF8D1300C,
       {.imm = 12, .op = Op::Load, .rt = 3, .rn = 1, .size = 4, .cycles = C::Load}},
      {"ldr r1, [r2, #-4]!",
       0xF8521D04,
       {.imm = -4,
        .op = Op::Load,
        .rt = 1,
        .rn = 2,
        .size = 4,
        .cycles = C::Load,
        .writeback = true}},
      {"ldrb r1, [r2], #4",
       0xF8121B04,
       {.imm = 4,
        .op = Op::Load,
        .rt = 1,
        .rn = 2,
        .size = 1,
        .cycles = C::Load,
        .writeback = true,
        .post_indexed = true}},
      {"ldrsh.w r1, [r2, #0x123]",
       0xF9B21123,
       {.imm = 0x123,
        .op = Op::Load,
        .rt = 1,
        .rn = 2,
        .size = 2,
        .cycles = C::Load,
        .is_signed = true}},
      {"str.w r1, [r2, r3, lsl #2]",
       0xF8421023,
       {.op = Op::Store,
        .rt = 1,
        .rn = 2,
        .rm = 3,
        .shift = {S::Lsl, 2},
        .size = 4,
        .cycles = C::StoreRegister}},
      {"ldr.w r0, [pc, #-8]",
       0xF85F0008,
       {.imm = -8,
        .op = Op::Load,
        .rt = 0,
        .rn = kPc,
        .size = 4,
        .cycles = C::Load,
        .pc_relative = true}},
      {"ldr.w pc, [sp], #4",
       0xF85DFB04,
       {.imm = 4,
        .op = Op::Load,
        .rt = kPc,
        .rn = kSp,
        .size = 4,
        .cycles = C::Load,
        .branch = kIndirect,
        .writeback = true,
        .post_indexed = true}},
      {"ldrt r0, [r1, #8]",
       0xF8510E08,
       {.imm = 8, .op = Op::LoadUnprivileged, .rt = 0, .rn = 1, .size = 4, .cycles = C::Load}},
      {"pld [r0, #4]", 0xF890F004, {.imm = 4, .op = Op::Preload, .rn = 0}},
      // 32-bit: dual, multiple, exclusive, table branch
      {"ldrd r0, r1, [r2, #-8]",
       0xE9520102,
       {.imm = -8, .op = Op::LoadDual, .rt = 0, .rt2 = 1, .rn = 2, .size = 4, .cycles = C::Dual}},
      {"strd r0, r1, [sp, #-16]!",
       0xE96D0104,
       {.imm = -16,
        .op = Op::StoreDual,
        .rt = 0,
        .rt2 = 1,
        .rn = kSp,
        .size = 4,
        .cycles = C::Dual,
        .writeback = true}},
      {"ldrd r2, r3, [pc, #8]",
       0xE9DF2302,
       {.imm = 8,
        .op = Op::LoadDual,
        .rt = 2,
        .rt2 = 3,
        .rn = kPc,
        .size = 4,
        .cycles = C::Dual,
        .pc_relative = true}},
      {"ldmdb r0!, {r1-r3}",
       0xE930000E,
       {.registers = 0xE,
        .op = Op::LoadMultiple,
        .rn = 0,
        .size = 4,
        .cycles = C::Multiple,
        .writeback = true,
        .decrement = true}},
      {"stmdb sp!, {r4-r8}",
       0xE92D01F0,
       {.registers = 0x1F0,
        .op = Op::StoreMultiple,
        .rn = kSp,
        .size = 4,
        .cycles = C::Multiple,
        .writeback = true,
        .decrement = true}},
      {"pop.w {r4-r11, pc}",
       0xE8BD8FF0,
       {.registers = 0x8FF0,
        .op = Op::LoadMultiple,
        .rn = kSp,
        .size = 4,
        .cycles = C::Multiple,
        .branch = kIndirect,
        .writeback = true}},
      {"ldrex r0, [r1, #4]",
       0xE8510F01,
       {.imm = 4, .op = Op::LoadExclusive, .rt = 0, .rn = 1, .size = 4, .cycles = C::Exclusive}},
      {"strex r3, r2, [r1]",
       0xE8412300,
       {.op = Op::StoreExclusive, .rd = 3, .rt = 2, .rn = 1, .size = 4, .cycles = C::Exclusive}},
      {"ldrexb r0, [r1]",
       0xE8D10F4F,
       {.op = Op::LoadExclusive, .rt = 0, .rn = 1, .size = 1, .cycles = C::Exclusive}},
      {"strexh r0, r2, [r1]",
       0xE8C12F50,
       {.op = Op::StoreExclusive, .rd = 0, .rt = 2, .rn = 1, .size = 2, .cycles = C::Exclusive}},
      {"tbb [pc, r1]",
       0xE8DFF001,
       {.op = Op::TableBranch,
        .rn = kPc,
        .rm = 1,
        .size = 1,
        .cycles = C::TableBranch,
        .branch = kIndirect}},
      {"tbh [r0, r2, lsl #1]",
       0xE8D0F012,
       {.op = Op::TableBranch,
        .rn = 0,
        .rm = 2,
        .shift = {S::Lsl, 1},
        .size = 2,
        .cycles = C::TableBranch,
        .branch = kIndirect}},
      // 32-bit: data processing with a modified, plain or 16-bit immediate
      {"add.w r9, r9, #1", 0xF1090901, {.imm = 1, .op = Op::Add, .rd = 9, .rn = 9}},
      {"mov.w r0, #0x00ff00ff", 0xF04F10FF, {.imm = 0x00FF00FF, .op = Op::Mov, .rd = 0}},
      {"mvns r1, #0x80000000",
       0xF07F4100,
       {.imm = std::numeric_limits<std::int32_t>::min(),
        .op = Op::Mvn,
        .rd = 1,
        .sets_flags = true}},
      {"cmp.w r2, #256", 0xF5B27F80, {.imm = 256, .op = Op::Cmp, .rn = 2, .sets_flags = true}},
      {"addw r0, r1, #0x123", 0xF2011023, {.imm = 0x123, .op = Op::Add, .rd = 0, .rn = 1}},
      {"movw r2, #0x1234", 0xF2412234, {.imm = 0x1234, .op = Op::Mov, .rd = 2}},
      {"movt r2, #0xbeef", 0xF6CB62EF, {.imm = 0xBEEF, .op = Op::Movt, .rd = 2}},
      {"subw r0, pc, #4", 0xF2AF0004, {.imm = -4, .op = Op::Adr, .rd = 0, .pc_relative = true}},
      {"ubfx r1, r2, #3, #5", 0xF3C201C4, {.imm = 3, .op = Op::Ubfx, .rd = 1, .rn = 2, .size = 5}},
      // 32-bit: data processing with a shifted register, or by registers
      {"mov.w sp, r0", 0xEA4F0D00, {.op = Op::Mov, .rd = kSp, .rm = 0}},
      {"lsl.w r1, r2, #3", 0xEA4F01C2, {.op = Op::Mov, .rd = 1, .rm = 2, .shift = {S::Lsl, 3}}},
      {"rrx r0, r1", 0xEA4F0031, {.op = Op::Mov, .rd = 0, .rm = 1, .shift = {S::Rrx, 1}}},
      {"adds.w r0, r1, r2, lsr #32",
       0xEB110012,
       {.op = Op::Add, .rd = 0, .rn = 1, .rm = 2, .shift = {S::Lsr, 32}, .sets_flags = true}},
      {"cmp.w r0, r1, lsl #2",
       0xEBB00F81,
       {.op = Op::Cmp, .rn = 0, .rm = 1, .shift = {S::Lsl, 2}, .sets_flags = true}},
      {"lsls.w r0, r1, r2",
       0xFA11F002,
       {.op = Op::Lsl, .rd = 0, .rn = 1, .rm = 2, .sets_flags = true}},
      {"sxtb.w r3, r4, ror #8",
       0xFA4FF394,
       {.op = Op::Sxtb, .rd = 3, .rm = 4, .shift = {S::Ror, 8}}},
      {"clz r0, r1", 0xFAB1F081, {.op = Op::Clz, .rd = 0, .rm = 1}},
      // 32-bit: multiplies and divides
      {"mla r0, r1, r2, r3", 0xFB013002, {.op = Op::Mla, .rd = 0, .rn = 1, .rm = 2, .ra = 3}},
      {"umull r2, r3, r0, r1", 0xFBA02301, {.op = Op::Umull, .rd = 2, .rd2 = 3, .rn = 0, .rm = 1}},
      {"sdiv r0, r1, r2",
       0xFB91F0F2,
       {.op = Op::Sdiv, .rd = 0, .rn = 1, .rm = 2, .cycles = C::Divide, .is_signed = true}},
      {"udiv r3, r4, r5",
       0xFBB4F3F5,
       {.op = Op::Udiv, .rd = 3, .rn = 4, .rm = 5, .cycles = C::Divide}},
      {"smlabb r0, r1, r2, r3",
       0xFB113002,
       {.op = Op::DspMultiply, .rd = 0, .rn = 1, .rm = 2, .ra = 3}},
      // 32-bit: branches and control
      {"b.w .", 0xF7FFBFFE, {.imm = -4, .op = Op::B, .branch = kDirect}},
      {"bl . + 4100", 0xF001F800, {.imm = 0x1000, .op = Op::Bl, .branch = kDirect}},
      {"beq.w . + 260",
       0xF0008080,
       {.imm = 256, .op = Op::B, .cond = 0x0, .branch = kDirect, .conditional = true}},
      {"msr basepri, r0", 0xF3808811, {.imm = 0x211, .op = Op::Msr, .rn = 0}},
      {"mrs r0, control", 0xF3EF8014, {.imm = 0x14, .op = Op::Mrs, .rd = 0}},
      {"dmb sy", 0xF3BF8F5F, {.imm = 0xF, .op = Op::Dmb}},
      {"isb sy", 0xF3BF8F6F, {.imm = 0xF, .op = Op::Isb}},
      {"wfi.w", 0xF3AF8003, {.op = Op::Wfi}},
      {"nop.w", 0xF3AF8000, {.op = Op::Nop}},
      {"udf.w #0x1234", 0xF7F1A234, {.imm = 0x1234, .op = Op::Udf}},
      // 32-bit: floating-point loads, stores and transfers
      {"vldr s2, [r1, #-8]",
       0xED111A02,
       {.imm = -8,
        .op = Op::VLdr,
        .rd = 2,
        .rn = 1,
        .size = 4,
        .cycles = C::FpLoadStore,
        .fp = true}},
      {"vstr d1, [r1, #8]",
       0xED811B02,
       {.imm = 8,
        .op = Op::VStr,
        .rd = 1,
        .rn = 1,
        .size = 8,
        .cycles = C::FpLoadStore,
        .fp = true,
        .double_precision = true}},
      {"vldr s0, [pc, #8]",
       0xED9F0A02,
       {.imm = 8,
        .op = Op::VLdr,
        .rd = 0,
        .rn = kPc,
        .size = 4,
        .cycles = C::FpLoadStore,
        .pc_relative = true,
        .fp = true}},
      {"vpush {s16-s19}",
       0xED2D8A04,
       {.imm = 16,
        .op = Op::VStm,
        .rd = 16,
        .rn = kSp,
        .size = 4,
        .cycles = C::Multiple,
        .writeback = true,
        .decrement = true,
        .fp = true}},
      {"vpop {d8}",
       0xECBD8B02,
       {.imm = 8,
        .op = Op::VLdm,
        .rd = 8,
        .rn = kSp,
        .size = 4,
        .cycles = C::Multiple,
        .writeback = true,
        .fp = true,
        .double_precision = true}},
      {"vstmia r1, {s4-s5}",
       0xEC812A02,
       {.imm = 8, .op = Op::VStm, .rd = 4, .rn = 1, .size = 4, .cycles = C::Multiple, .fp = true}},
      {"vmov s3, r2", 0xEE012A90, {.op = Op::VMovFromCore, .rt = 2, .rn = 3, .fp = true}},
      {"vmov r0, s3", 0xEE110A90, {.op = Op::VMovToCore, .rt = 0, .rn = 3, .fp = true}},
      {"vmov r0, r1, s4, s5",
       0xEC510A12,
       {.op = Op::VMovPairToCore,
        .rt = 0,
        .rt2 = 1,
        .rm = 4,
        .cycles = C::FpPairTransfer,
        .fp = true}},
      {"vmov d0, r2, r3",
       0xEC432B10,
       {.op = Op::VMovPairFromCore,
        .rt = 2,
        .rt2 = 3,
        .rm = 0,
        .cycles = C::FpPairTransfer,
        .fp = true,
        .double_precision = true}},
      {"vmrs APSR_nzcv, fpscr",
       0xEEF1FA10,
       {.imm = 1, .op = Op::VMrs, .rt = kPc, .sets_flags = true, .fp = true}},
      {"vmsr fpscr, r0", 0xEEE10A10, {.imm = 1, .op = Op::VMsr, .rt = 0, .fp = true}},
      // 32-bit: floating-point data processing
      {"vadd.f32 s0, s1, s2", 0xEE300A81, {.op = Op::VAdd, .rd = 0, .rn = 1, .rm = 2, .fp = true}},
      {"vfma.f32 s0, s1, s2",
       0xEEA00A81,
       {.op = Op::VFma, .rd = 0, .rn = 1, .rm = 2, .cycles = C::FpMultiplyAccumulate, .fp = true}},
      {"vdiv.f32 s0, s1, s2",
       0xEE800A81,
       {.op = Op::VDiv, .rd = 0, .rn = 1, .rm = 2, .cycles = C::FpDivide, .fp = true}},
      {"vsqrt.f32 s1, s2",
       0xEEF10AC1,
       {.op = Op::VSqrt, .rd = 1, .rm = 2, .cycles = C::FpDivide, .fp = true}},
      {"vcmpe.f32 s0, #0", 0xEEB50AC0, {.op = Op::VCmp, .rd = 0, .rm = 0, .fp = true}},
      {"vcvt.s32.f32 s0, s0", 0xEEBD0AC0, {.op = Op::VCvt, .rd = 0, .rm = 0, .fp = true}},
      {"vmov.f32 s0, #1.0",
       0xEEB70A00,
       {.imm = 0x70, .op = Op::VMovImmediate, .rd = 0, .fp = true}},
      // 32-bit: another coprocessor's register transfer; encodings this core leaves undefined
      {"mrc p15, 0, r0, c1, c0, 0", 0xEE110F10, {.op = Op::Mrc, .rt = 0}},
      {nullptr, 0xFD900A00, {.fp = true}},  // coprocessor 10 with T = 1
      {nullptr, 0xF000E800, {}},            // BLX to an immediate
      {nullptr, 0xF9501000, {}},            // LDR with the sign bit
      {nullptr, 0xE80DC000, {}},            // SRS
      {nullptr, 0xE8D10F7F, {}},            // op3 0111 beside LDREXB/H
  };
  // The reference stays valid until the program ends, which lets the assembler test keep pointers
  // to rows.
  return table;
}

// Takes an encoding in the table's form and hands it to the decoder for its length, so tests need
// not say which of the two they mean.
Instruction decode(std::uint32_t encoding) {
  // The second cast drops the upper half and leaves the second halfword: 0xE8412300 is passed on
  // as 0xE841 and 0x2300.
  return encoding > 0xFFFFU ? decode_thumb32(static_cast<std::uint16_t>(encoding >> 16),
                                             static_cast<std::uint16_t>(encoding))
                            : decode_thumb16(static_cast<std::uint16_t>(encoding));
}

// The fixture holds no state and exists to carry the row as a parameter. The leading :: is needed,
// since inside quarvel::sim a plain testing names the project's own namespace and not
// GoogleTest's.
class ThumbDecoding : public ::testing::TestWithParam<DecodeCase> {};

// Compares the whole Instruction, so a field set by mistake fails a row just as a missing one
// does.
TEST_P(ThumbDecoding, GivesEveryField) {
  const DecodeCase& c = GetParam();
  // The parameter is const and shared, so the two fields that the rows leave out are filled in on
  // a copy.
  Instruction expected = c.expected;
  expected.encoding = c.encoding;
  // Lengths are in bytes: 0x2105 gives 2 and 0xF8D1300C gives 4.
  expected.length = c.encoding > 0xFFFFU ? 4 : 2;
  // Rows that have no assembly are labelled "undefined" in the failure message instead.
  EXPECT_EQ(decode(c.encoding), expected) << (c.assembly != nullptr ? c.assembly : "undefined");
}

// The prefix gives these tests names such as Armv7m/ThumbDecoding.GivesEveryField/Case0, a suite
// apart from the plain ThumbDecoding tests below.
INSTANTIATE_TEST_SUITE_P(Armv7m, ThumbDecoding, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& param) {
                           // GoogleTest allows only letters, digits and underscores in a
                           // parameter's name, which rules out the assembly text. The index counts
                           // rows from 0, so inserting a row renames those after it.
                           return "Case" + std::to_string(param.index);
                         });

// The hand-made encodings are the assembler's: the table's instructions assembled in a row come
// out as its encodings (an IT's block skipped).
TEST(ThumbDecoding, TableEncodingsAreTheAssemblers) {
  // All rows go into one source, assembled once. Branches are written relative to "." and literal
  // loads as offsets from pc, so an encoding does not depend on where its row lands.
  std::string source;
  std::vector<std::pair<const DecodeCase*, unsigned>> rows;  // and the instructions it assembles
  for (const DecodeCase& c : cases()) {
    if (c.assembly != nullptr) {
      source += std::string(c.assembly) + "\n";
      // An assembly text has one newline fewer than it has instructions. The ITTE row has three
      // newlines and so counts as four instructions, the IT and the three in its block; the other
      // rows count as one.
      rows.emplace_back(&c, 1 + static_cast<unsigned>(std::count(
                                    c.assembly, c.assembly + std::strlen(c.assembly), '\n')));
    }
  }
  const std::vector<std::uint8_t> code = assemble_code(source);
  // A byte offset into the code, which stands at the start of a row whenever the loop comes round.
  std::size_t at = 0;
  for (const auto& [c, instructions] : rows) {
    // Two bytes must be left before a halfword is read. This has to be an ASSERT: going on after a
    // failure would read beyond the end of the code.
    ASSERT_LT(at + 1, code.size());
    const std::uint16_t first = halfword_at(code, at);
    // Widening first to 32 bits before the shift matters: a std::uint16_t would be promoted to
    // int, and a value such as 0xF8D1 shifted by 16 does not fit there. The second halfword is
    // read only when the first announces a 32-bit instruction.
    const std::uint32_t encoding =
        thumb_length(first) == 4 ? std::uint32_t{first} << 16 | halfword_at(code, at + 2) : first;
    EXPECT_EQ(encoding, c->encoding) << c->assembly;
    // Only the first instruction of a row is compared, but all of them are stepped over. The
    // lengths come from the assembled code, so the step is right whichever size the assembler
    // chose.
    for (unsigned i = 0; i < instructions; ++i) {
      at += thumb_length(halfword_at(code, at));
    }
  }
  // Every byte must be accounted for. Anything the assembler added at the end, or a row counted
  // with too few instructions, would leave the offset short of the size.
  EXPECT_EQ(at, code.size());
}

// The first halfword of a 32-bit instruction that the code cuts off is one undefined halfword;
// for_each_instruction stops before it.
TEST(ThumbDecoding, CodeEndingInHalfAnInstruction) {
  // Halfwords are little-endian, so the bytes 0x00, 0xBF form 0xBF00 and 0xD1, 0xF8 form 0xF8D1.
  const std::vector<std::uint8_t> code = {0x00, 0xBF, 0xD1, 0xF8};  // nop; the half of ldr.w
  // The position is in bytes: 2 is just past the nop, with a single halfword left.
  const Instruction half = decode_thumb(code, 2);
  EXPECT_EQ(half.op, Op::Undefined);
  // The length covers the bytes that exist, not the 4 that the first halfword announces, and the
  // encoding likewise holds that halfword alone.
  EXPECT_EQ(half.length, 2);
  EXPECT_EQ(half.encoding, 0xF8D1U);
  std::vector<std::size_t> visited;
  // The return value is the offset where the walk stopped. Here it is 2, less than the code's size
  // of 4, which shows that a tail was left over.
  EXPECT_EQ(for_each_instruction(
                code, [&](std::size_t at, const Instruction&) { visited.push_back(at); }),
            2U);
  // Only the nop at offset 0 reaches the callback; the cut-off halfword is not passed on as an
  // undefined instruction.
  EXPECT_EQ(visited, std::vector<std::size_t>{0});
}

// An IT makes the next 1 to 4 instructions conditional, by its mask.
TEST(ThumbDecoding, ItBlocksLastAsTheirMaskSays) {
  const struct {
    std::uint16_t it;
    unsigned length;
  } blocks[] = {{0xBF08, 1}, {0xBF04, 2}, {0xBF1A, 3}, {0xBF01, 4}};  // it, itt, itte, itttt
  for (const auto& b : blocks) {
    ItState state;
    // The IT itself goes through advance() first, which opens the block; it is not counted as one
    // of the instructions inside.
    state.advance(decode_thumb16(b.it));
    unsigned inside = 0;
    // Each pass feeds one ordinary instruction, mov r0, r0, and inside() is asked before it, so
    // the count is the number of instructions the block covers.
    for (; state.inside(); ++inside) {
      state.advance(decode_thumb16(0x4600));
    }
    // The lowest set bit of the four-bit mask marks the end: at bit position p the block covers 4
    // - p instructions. 0xBF1A has the mask 1010, lowest set bit 1, so 3; 0xBF01 has 0001, so 4.
    EXPECT_EQ(inside, b.length) << std::hex << b.it;
  }
}

// Where a branch goes and what a PC-relative instruction reads: from PC (+ 4), word-aligned
// for the latter.
TEST(ThumbDecoding, TargetsCountFromPc) {
  // PC reads as the instruction's address plus 4, and the offset of -4 leads back to the branch
  // itself. For the BL below, 0x08000100 + 4 + 0x1000 is 0x08001104.
  EXPECT_EQ(branch_target(decode(0xD1FE), 0x08000100U), 0x08000100U);            // bne .
  EXPECT_EQ(branch_target(decode(0xF001F800), 0x08000100U), 0x08001104U);        // bl . + 4100
  // This address is deliberately not word-aligned: PC is 0x08000106, rounded down to 0x08000104,
  // and adding 16 gives 0x08000114. Without the rounding the result would be 2 too high.
  EXPECT_EQ(pc_relative_address(decode(0x4A04), 0x08000102U), 0x08000114U);      // ldr [pc, #16]
  EXPECT_EQ(pc_relative_address(decode(0xF2AF0004), 0x08000100U), 0x08000100U);  // subw pc, #4
}

// The registers written: a load's, a base written back, a long multiply's pair, BL's LR, a
// transfer from the FPU; none for a store or a compare.
TEST(ThumbDecoding, RegistersWritten) {
  // Bit n of the mask stands for core register n, so SP is bit 13, LR bit 14 and PC bit 15.
  const struct {
    std::uint32_t encoding;
    std::uint16_t written;
  } cases[] = {
      {0xF8521D04, 1U << 1 | 1U << 2},          // ldr r1, [r2, #-4]!
      {0xBD10, 1U << 4 | 1U << 15 | 1U << 13},  // pop {r4, pc}
      {0xE8412300, 1U << 3},                    // strex r3, r2, [r1]
      {0xFBA02301, 1U << 2 | 1U << 3},          // umull r2, r3, r0, r1
      {0xF001F800, 1U << 14},                   // bl
      {0xEC510A12, 1U << 0 | 1U << 1},          // vmov r0, r1, s4, s5
      {0xEEF1FA10, 0},                          // vmrs APSR_nzcv, fpscr
      {0x70C8, 0},                              // strb r0, [r1, #3]
      {0xEBB00F81, 0},                          // cmp.w r0, r1, lsl #2
  };
  // Some rows have a register field that must not count. The POP adds SP because it writes its
  // base back; STREX writes its status to r3 but only reads r2; and in the VMRS row rt is 15,
  // which there means the flags and not PC, so nothing is written.
  for (const auto& c : cases) {
    // Registers of the FPU have no place in the mask: the transfer from s4 and s5 reports just r0
    // and r1.
    EXPECT_EQ(registers_written(decode(c.encoding)), c.written) << std::hex << c.encoding;
  }
}

}  // namespace
}  // namespace testing
}  // namespace quarvel::sim
