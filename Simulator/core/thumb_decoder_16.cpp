// The 16-bit Thumb instructions (ARMv7-M Architecture Reference Manual, A5.2).
#include "core/thumb_decoder.h"
#include "core/thumb_decoder_table.h"

namespace quarvel::sim {
namespace {

using decoding::field;
using decoding::pattern;
using decoding::sign_extend;

// Field layouts, named by the fields they read; register fields are 3 bits unless said.
void rd_rm_s(std::uint32_t bits, Instruction& insn) {  // MOVS Rd, Rm
  // rn stays kNoRegister, since a move has no first operand; the MVNS row shares this layout.
  insn.rd = static_cast<std::uint8_t>(field(bits, 0, 3));
  insn.rm = static_cast<std::uint8_t>(field(bits, 3, 3));
  insn.sets_flags = true;
}

// Builds on rd_rm_s for the registers and the flags, then adds the shift, so that a shift by an
// immediate becomes a Mov with a shifted rm.
void rd_rm_shift_imm5_s(std::uint32_t bits, Instruction& insn) {  // LSLS/LSRS/ASRS Rd, Rm, #imm
  rd_rm_s(bits, insn);
  // The cast relies on ShiftType starting Lsl, Lsr, Asr in the order of opcode bits 12:11. The
  // value 3 belongs to the add and subtract rows, which use other layouts.
  const auto type = static_cast<ShiftType>(field(bits, 11, 2));
  const std::uint32_t imm5 = field(bits, 6, 5);
  // A right shift by 0 cannot be encoded; zero stands for 32 there. 0x0808 has type 1 and imm5 0,
  // so it decodes as LSRS r0, r1, #32. For Lsl, zero stays zero.
  insn.shift = {type, static_cast<std::uint8_t>(imm5 == 0 && type != ShiftType::Lsl ? 32 : imm5)};
}

// Three separate low registers: 0x1888 gives rd 0, rn 1, rm 2, which is ADDS r0, r1, r2.
void rd_rn_rm_s(std::uint32_t bits, Instruction& insn) {
  insn.rd = static_cast<std::uint8_t>(field(bits, 0, 3));
  insn.rn = static_cast<std::uint8_t>(field(bits, 3, 3));
  insn.rm = static_cast<std::uint8_t>(field(bits, 6, 3));
  insn.sets_flags = true;
}

// The immediate sits where rd_rn_rm_s finds rm and ranges from 0 to 7. rm stays kNoRegister, which
// tells readers to take imm as the second operand, even when it is 0.
void rd_rn_imm3_s(std::uint32_t bits, Instruction& insn) {
  insn.rd = static_cast<std::uint8_t>(field(bits, 0, 3));
  insn.rn = static_cast<std::uint8_t>(field(bits, 3, 3));
  insn.imm = static_cast<std::int32_t>(field(bits, 6, 3));
  insn.sets_flags = true;
}

// The register field moves up to bits 10:8 to make room for the immediate, which is zero-extended:
// 0 to 255.
void rd_imm8_s(std::uint32_t bits, Instruction& insn) {  // MOVS Rd, #imm8
  insn.rd = static_cast<std::uint8_t>(field(bits, 8, 3));
  insn.imm = static_cast<std::int32_t>(field(bits, 0, 8));
  insn.sets_flags = true;
}

// The register goes into rn and rd stays kNoRegister, so registers_written reports nothing for a
// compare.
void rn_imm8_s(std::uint32_t bits, Instruction& insn) {  // CMP Rn, #imm8
  insn.rn = static_cast<std::uint8_t>(field(bits, 8, 3));
  insn.imm = static_cast<std::int32_t>(field(bits, 0, 8));
  insn.sets_flags = true;
}

// The encoding names one register that is both source and destination. Copying rd to rn lets
// readers treat it like the three-operand form; the copy has to follow rd_imm8_s, which sets rd.
void rdn_imm8_s(std::uint32_t bits, Instruction& insn) {  // ADDS/SUBS Rdn, #imm8
  rd_imm8_s(bits, insn);
  insn.rn = insn.rd;
}

// rn repeats rd here too. For the register shifts this means the value in rn is shifted by the
// amount in rm, and the shift field keeps its default of no shift.
void rdn_rm_s(std::uint32_t bits, Instruction& insn) {  // ANDS Rdn, Rm; LSLS Rdn, Rm; ...
  insn.rd = static_cast<std::uint8_t>(field(bits, 0, 3));
  insn.rn = insn.rd;
  insn.rm = static_cast<std::uint8_t>(field(bits, 3, 3));
  insn.sets_flags = true;
}

// Bits 2:0 are a source here, not a destination as in rdn_rm_s, so rd is left unset and the
// instruction counts as writing flags only.
void rn_rm_s(std::uint32_t bits, Instruction& insn) {  // TST, CMP, CMN Rn, Rm
  insn.rn = static_cast<std::uint8_t>(field(bits, 0, 3));
  insn.rm = static_cast<std::uint8_t>(field(bits, 3, 3));
  insn.sets_flags = true;
}

// The zero operand is not in the bits: imm keeps its default 0 and rm stays kNoRegister, so the
// second operand reads as the constant 0. 0x4248 gives rd 0 and rn 1, that is r0 = 0 - r1.
void rd_rn_zero_s(std::uint32_t bits, Instruction& insn) {  // RSBS Rd, Rn, #0 (NEG)
  insn.rd = static_cast<std::uint8_t>(field(bits, 0, 3));
  insn.rn = static_cast<std::uint8_t>(field(bits, 3, 3));
  insn.sets_flags = true;
}

// The mirror of rdn_rm_s: the register that doubles as destination is the second operand, so rm
// rather than rn repeats rd.
void rdm_rn_s(std::uint32_t bits, Instruction& insn) {  // MULS Rdm, Rn, Rdm
  insn.rd = static_cast<std::uint8_t>(field(bits, 0, 3));
  insn.rn = static_cast<std::uint8_t>(field(bits, 3, 3));
  insn.rm = insn.rd;
  insn.sets_flags = true;
}

// The destination's top bit is apart from its low three, at bit 7, while rm is a plain 4-bit
// field. 0x4485 gives 1 << 3 | 5 = 13, so it is ADD SP, r0. This form leaves the flags alone,
// hence no sets_flags.
void high_rdn_rm(std::uint32_t bits, Instruction& insn) {  // ADD Rdn, Rm (any registers)
  insn.rd = static_cast<std::uint8_t>(field(bits, 7, 1) << 3 | field(bits, 0, 3));
  insn.rn = insn.rd;
  insn.rm = static_cast<std::uint8_t>(field(bits, 3, 4));
}

// Splits the first register as high_rdn_rm does, but it is only read, and unlike the high ADD and
// MOV this form sets flags.
void high_rn_rm(std::uint32_t bits, Instruction& insn) {  // CMP Rn, Rm (any registers)
  insn.rn = static_cast<std::uint8_t>(field(bits, 7, 1) << 3 | field(bits, 0, 3));
  insn.rm = static_cast<std::uint8_t>(field(bits, 3, 4));
  insn.sets_flags = true;
}

// rd can be 15: 0x46F7 decodes as MOV PC, LR, and registers_written then reports PC as written.
// Flags are not affected.
void high_rd_rm(std::uint32_t bits, Instruction& insn) {  // MOV Rd, Rm (any registers)
  insn.rd = static_cast<std::uint8_t>(field(bits, 7, 1) << 3 | field(bits, 0, 3));
  insn.rm = static_cast<std::uint8_t>(field(bits, 3, 4));
}

// Only the target register is recorded. The LR that BLX writes is not a field of the encoding;
// registers_written adds it from the op.
void branch_exchange(std::uint32_t bits, Instruction& insn) {  // BX, BLX Rm
  insn.rm = static_cast<std::uint8_t>(field(bits, 3, 4));
}

// pc_relative matters beyond rn being PC: the base is the aligned PC, which pc_relative_address
// computes. 0x4A01 loads r2 with imm 4; at address 0x100 it reads (0x104 & ~3) + 4 = 0x108. The
// offset reaches 1020 and never goes backwards.
void literal_load(std::uint32_t bits, Instruction& insn) {  // LDR Rt, [PC, #imm8 * 4]
  insn.rt = static_cast<std::uint8_t>(field(bits, 8, 3));
  insn.rn = kPc;
  insn.imm = static_cast<std::int32_t>(field(bits, 0, 8) * 4);
  insn.size = 4;
  insn.pc_relative = true;
}

void register_offset(std::uint32_t bits, Instruction& insn) {  // [Rn, Rm]: by opcode, 11:9
  struct Transfer {
    std::uint8_t size;
    bool is_signed;
  };
  // Indexed by bits 11:9 in the order STR, STRH, STRB, LDRSB, LDR, LDRH, LDRB, LDRSH, so the
  // entries cannot be reordered. 0x5E88 has index 7: a signed halfword load of r0 from r1 + r2.
  static constexpr Transfer kByOpcode[8] = {{4, false}, {2, false}, {1, false}, {1, true},
                                            {4, false}, {2, false}, {1, false}, {2, true}};
  const Transfer transfer = kByOpcode[field(bits, 9, 3)];
  insn.rt = static_cast<std::uint8_t>(field(bits, 0, 3));
  insn.rn = static_cast<std::uint8_t>(field(bits, 3, 3));
  insn.rm = static_cast<std::uint8_t>(field(bits, 6, 3));
  insn.size = transfer.size;
  insn.is_signed = transfer.is_signed;
}

// kSize is both the bytes moved and the scale of the offset, so the reach is 31 * 4 = 124, 31 * 2
// = 62 or 31 bytes. With kSize 4, 0x6848 decodes as LDR r0, [r1, #4].
template <std::uint8_t kSize>
void immediate_offset(std::uint32_t bits, Instruction& insn) {  // [Rn, #imm5 * size]
  insn.rt = static_cast<std::uint8_t>(field(bits, 0, 3));
  insn.rn = static_cast<std::uint8_t>(field(bits, 3, 3));
  insn.imm = static_cast<std::int32_t>(field(bits, 6, 5) * kSize);
  insn.size = kSize;
}

// The base is implied by the opcode, which frees three bits for a larger offset: up to 255 * 4 =
// 1020 bytes above SP.
void sp_offset(std::uint32_t bits, Instruction& insn) {  // [SP, #imm8 * 4]
  insn.rt = static_cast<std::uint8_t>(field(bits, 8, 3));
  insn.rn = kSp;
  insn.imm = static_cast<std::int32_t>(field(bits, 0, 8) * 4);
  insn.size = 4;
}

// Unlike literal_load, rn is left unset; pc_relative alone says that the base is the aligned PC,
// so the address has to come from pc_relative_address.
void adr(std::uint32_t bits, Instruction& insn) {  // ADR Rd, #imm8 * 4
  insn.rd = static_cast<std::uint8_t>(field(bits, 8, 3));
  insn.imm = static_cast<std::int32_t>(field(bits, 0, 8) * 4);
  insn.pc_relative = true;
}

// An Add like the others, but this form does not touch the flags, so sets_flags stays false.
void rd_sp_imm8(std::uint32_t bits, Instruction& insn) {  // ADD Rd, SP, #imm8 * 4
  insn.rd = static_cast<std::uint8_t>(field(bits, 8, 3));
  insn.rn = kSp;
  insn.imm = static_cast<std::int32_t>(field(bits, 0, 8) * 4);
}

// imm is a magnitude for both rows; the op tells the direction. 0xB082 is Sub with imm 8, not Add
// with -8.
void sp_imm7(std::uint32_t bits, Instruction& insn) {  // ADD/SUB SP, SP, #imm7 * 4
  insn.rd = kSp;
  insn.rn = kSp;
  insn.imm = static_cast<std::int32_t>(field(bits, 0, 7) * 4);
}

// Bit 9 is the top bit of the offset, above the five bits at 7:3. The result is even, from 0 to
// 126, so the branch only goes forwards. 0xB110 tests r0 with imm 4 and branch_target gives
// address + 8.
void compare_and_branch(std::uint32_t bits, Instruction& insn) {  // CBZ, CBNZ Rn, label
  insn.rn = static_cast<std::uint8_t>(field(bits, 0, 3));
  insn.imm = static_cast<std::int32_t>((field(bits, 9, 1) << 6 | field(bits, 3, 5)) * 2);
}

// Shared by the extend and byte-reverse rows. These short forms have no rotation and set no flags,
// so shift and sets_flags keep their defaults.
void extend(std::uint32_t bits, Instruction& insn) {  // SXTH Rd, Rm; REV Rd, Rm; ...
  insn.rd = static_cast<std::uint8_t>(field(bits, 0, 3));
  insn.rm = static_cast<std::uint8_t>(field(bits, 3, 3));
}

// Bit 8 is moved to bit 14 of the list, since only LR can join the low registers: 0xB510 gives
// 0x4010, r4 and LR.
void push(std::uint32_t bits, Instruction& insn) {  // STMDB SP!, {registers, LR if M}
  insn.rn = kSp;
  insn.registers = static_cast<std::uint16_t>(field(bits, 0, 8) | field(bits, 8, 1) << kLr);
  insn.size = 4;
  insn.writeback = true;
  // Marks the transfer as going downwards from SP; pop leaves it false and goes upwards.
  insn.decrement = true;
}

// The same bit 8 means PC here and moves to bit 15: 0xBD10 gives 0x8010, r4 and PC.
// registers_written then reports PC from the list and SP from the writeback.
void pop(std::uint32_t bits, Instruction& insn) {  // LDMIA SP!, {registers, PC if P}
  insn.rn = kSp;
  insn.registers = static_cast<std::uint16_t>(field(bits, 0, 8) | field(bits, 8, 1) << kPc);
  insn.size = 4;
  insn.writeback = true;
}

// Packs the enable-or-disable bit above the two mask bits. 0xB672 (CPSID i) gives 1 << 2 | 2 = 6.
void change_state(std::uint32_t bits, Instruction& insn) {  // CPS: imm = im:I:F
  insn.imm = static_cast<std::int32_t>(field(bits, 4, 1) << 2 | field(bits, 0, 2));
}

void imm8(std::uint32_t bits, Instruction& insn) {  // BKPT, UDF, SVC
  insn.imm = static_cast<std::int32_t>(field(bits, 0, 8));
}

// The mask is kept as encoded because ItState::it_length counts from its lowest set bit. 0xBF18
// has condition 1 (NE) and mask 8, a block of one instruction.
void if_then(std::uint32_t bits, Instruction& insn) {  // IT: firstcond, mask
  insn.cond = static_cast<std::uint8_t>(field(bits, 4, 4));
  insn.imm = static_cast<std::int32_t>(field(bits, 0, 4));
}

void store_multiple(std::uint32_t bits, Instruction& insn) {  // STMIA Rn!, {registers}
  insn.rn = static_cast<std::uint8_t>(field(bits, 8, 3));
  insn.registers = static_cast<std::uint16_t>(field(bits, 0, 8));
  insn.size = 4;
  insn.writeback = true;
}

void load_multiple(std::uint32_t bits, Instruction& insn) {  // LDMIA Rn{!}, {registers}
  store_multiple(bits, insn);
  // Replaces the writeback store_multiple has just set. 0xC903 loads r0 and r1 through r1; bit 1
  // is in the list, so the loaded value stands and the base is not written back.
  insn.writeback = (insn.registers & register_bit(insn.rn)) == 0;  // ! unless Rn is loaded
}

// The offset counts halfwords and is signed, giving -256 to 254. 0xD0FE has imm8 -2, so imm is -4
// and the target, address + 4 - 4, is the branch itself. Conditions 14 and 15 are UDF and SVC,
// whose rows come earlier in the table.
void conditional_branch(std::uint32_t bits, Instruction& insn) {  // B<c> label
  insn.cond = static_cast<std::uint8_t>(field(bits, 8, 4));
  insn.imm = sign_extend(field(bits, 0, 8), 8) * 2;
}

// No condition field, so cond keeps kAlways. The reach is -2048 to 2046 bytes.
void branch(std::uint32_t bits, Instruction& insn) {  // B label
  insn.imm = sign_extend(field(bits, 0, 11), 11) * 2;
}

// Rows overlap, so their order carries meaning: a special case stands above the general row that
// would also match it. MOVS precedes LSLS with imm5 0, UDF and SVC precede B<c>, and the named
// hints precede Hint, which precedes IT. Put a new row above the broader ones it overlaps.
constexpr auto kPatterns = std::to_array<decoding::Pattern>({
    // Shift (immediate), add, subtract, move and compare (A5.2.1)
    pattern("00000 00000 mmm ddd", Op::Mov, rd_rm_s),
    pattern("00000 iiiii mmm ddd", Op::Mov, rd_rm_shift_imm5_s),  // LSLS
    pattern("00001 iiiii mmm ddd", Op::Mov, rd_rm_shift_imm5_s),  // LSRS
    pattern("00010 iiiii mmm ddd", Op::Mov, rd_rm_shift_imm5_s),  // ASRS
    pattern("0001100 mmm nnn ddd", Op::Add, rd_rn_rm_s),
    pattern("0001101 mmm nnn ddd", Op::Sub, rd_rn_rm_s),
    pattern("0001110 iii nnn ddd", Op::Add, rd_rn_imm3_s),
    pattern("0001111 iii nnn ddd", Op::Sub, rd_rn_imm3_s),
    pattern("00100 ddd iiiiiiii", Op::Mov, rd_imm8_s),
    pattern("00101 nnn iiiiiiii", Op::Cmp, rn_imm8_s),
    pattern("00110 ddd iiiiiiii", Op::Add, rdn_imm8_s),
    pattern("00111 ddd iiiiiiii", Op::Sub, rdn_imm8_s),
    // Data processing (A5.2.2)
    pattern("010000 0000 mmm ddd", Op::And, rdn_rm_s),
    pattern("010000 0001 mmm ddd", Op::Eor, rdn_rm_s),
    pattern("010000 0010 mmm ddd", Op::Lsl, rdn_rm_s),
    pattern("010000 0011 mmm ddd", Op::Lsr, rdn_rm_s),
    pattern("010000 0100 mmm ddd", Op::Asr, rdn_rm_s),
    pattern("010000 0101 mmm ddd", Op::Adc, rdn_rm_s),
    pattern("010000 0110 mmm ddd", Op::Sbc, rdn_rm_s),
    pattern("010000 0111 mmm ddd", Op::Ror, rdn_rm_s),
    pattern("010000 1000 mmm nnn", Op::Tst, rn_rm_s),
    pattern("010000 1001 nnn ddd", Op::Rsb, rd_rn_zero_s),
    pattern("010000 1010 mmm nnn", Op::Cmp, rn_rm_s),
    pattern("010000 1011 mmm nnn", Op::Cmn, rn_rm_s),
    pattern("010000 1100 mmm ddd", Op::Orr, rdn_rm_s),
    pattern("010000 1101 nnn ddd", Op::Mul, rdm_rn_s),
    pattern("010000 1110 mmm ddd", Op::Bic, rdn_rm_s),
    pattern("010000 1111 mmm ddd", Op::Mvn, rd_rm_s),
    // Special data processing, and branch and exchange (A5.2.3)
    pattern("01000100 d mmmm ddd", Op::Add, high_rdn_rm),
    pattern("01000101 n mmmm nnn", Op::Cmp, high_rn_rm),
    pattern("01000110 d mmmm ddd", Op::Mov, high_rd_rm),
    pattern("010001110 mmmm xxx", Op::Bx, branch_exchange),
    pattern("010001111 mmmm xxx", Op::Blx, branch_exchange),
    pattern("01001 ttt iiiiiiii", Op::Load, literal_load),
    // Load/store single data item (A5.2.4)
    pattern("0101 000 mmm nnn ttt", Op::Store, register_offset),  // STR
    pattern("0101 001 mmm nnn ttt", Op::Store, register_offset),  // STRH
    pattern("0101 010 mmm nnn ttt", Op::Store, register_offset),  // STRB
    pattern("0101 011 mmm nnn ttt", Op::Load, register_offset),   // LDRSB
    pattern("0101 1oo mmm nnn ttt", Op::Load, register_offset),   // LDR, LDRH, LDRB, LDRSH
    pattern("01100 iiiii nnn ttt", Op::Store, immediate_offset<4>),
    pattern("01101 iiiii nnn ttt", Op::Load, immediate_offset<4>),
    pattern("01110 iiiii nnn ttt", Op::Store, immediate_offset<1>),
    pattern("01111 iiiii nnn ttt", Op::Load, immediate_offset<1>),
    pattern("10000 iiiii nnn ttt", Op::Store, immediate_offset<2>),
    pattern("10001 iiiii nnn ttt", Op::Load, immediate_offset<2>),
    pattern("10010 ttt iiiiiiii", Op::Store, sp_offset),
    pattern("10011 ttt iiiiiiii", Op::Load, sp_offset),
    pattern("10100 ddd iiiiiiii", Op::Adr, adr),
    pattern("10101 ddd iiiiiiii", Op::Add, rd_sp_imm8),
    // Miscellaneous (A5.2.5)
    pattern("1011 0000 0 iiiiiii", Op::Add, sp_imm7),
    pattern("1011 0000 1 iiiiiii", Op::Sub, sp_imm7),
    pattern("1011 0 0 i 1 iiiii nnn", Op::Cbz, compare_and_branch),
    pattern("1011 1 0 i 1 iiiii nnn", Op::Cbnz, compare_and_branch),
    pattern("1011 0010 00 mmm ddd", Op::Sxth, extend),
    pattern("1011 0010 01 mmm ddd", Op::Sxtb, extend),
    pattern("1011 0010 10 mmm ddd", Op::Uxth, extend),
    pattern("1011 0010 11 mmm ddd", Op::Uxtb, extend),
    pattern("1011 010 m rrrrrrrr", Op::StoreMultiple, push),
    pattern("1011 0110 011 m xx ii", Op::Cps, change_state),
    pattern("1011 1010 00 mmm ddd", Op::Rev, extend),
    pattern("1011 1010 01 mmm ddd", Op::Rev16, extend),
    pattern("1011 1010 11 mmm ddd", Op::Revsh, extend),
    pattern("1011 110 p rrrrrrrr", Op::LoadMultiple, pop),
    pattern("1011 1110 iiiiiiii", Op::Bkpt, imm8),
    pattern("1011 1111 0000 0000", Op::Nop, decoding::no_fields),
    pattern("1011 1111 0001 0000", Op::Yield, decoding::no_fields),
    pattern("1011 1111 0010 0000", Op::Wfe, decoding::no_fields),
    pattern("1011 1111 0011 0000", Op::Wfi, decoding::no_fields),
    pattern("1011 1111 0100 0000", Op::Sev, decoding::no_fields),
    pattern("1011 1111 oooo 0000", Op::Hint, decoding::no_fields),
    pattern("1011 1111 cccc mmmm", Op::It, if_then),
    // Load and store multiple (A5.2)
    pattern("11000 nnn rrrrrrrr", Op::StoreMultiple, store_multiple),
    pattern("11001 nnn rrrrrrrr", Op::LoadMultiple, load_multiple),
    // Conditional branch and supervisor call (A5.2.6), unconditional branch
    pattern("1101 1110 iiiiiiii", Op::Udf, imm8),
    pattern("1101 1111 iiiiiiii", Op::Svc, imm8),
    pattern("1101 cccc iiiiiiii", Op::B, conditional_branch),
    pattern("11100 iiiiiiiiiii", Op::B, branch),
});

// Rows may share a top byte, as the hints and IT share 0xBF; the lower bits then decide between
// them.
constexpr std::uint32_t kKey = 0xFF00;  // the top byte
// Type and contents are both computed from kPatterns at compile time, so a change to the table
// needs no change here.
constexpr decoding::PatternIndex<kKey, decoding::index_entries<kKey>(kPatterns)> kIndex(kPatterns);

}  // namespace

// Expects a halfword for which thumb_length gives 2, as decode_thumb and for_each_instruction
// check. finish comes last because it works on the instruction the row's layout has filled.
Instruction decode_thumb16(std::uint16_t hw) {
  Instruction insn = decoding::decode_with(kPatterns, kIndex, hw, 2);
  decoding::finish(insn);
  return insn;
}

}  // namespace quarvel::sim
