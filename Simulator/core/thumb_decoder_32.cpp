// The 32-bit Thumb instructions outside the coprocessor space (ARMv7-M Architecture Reference
// Manual, A5.3): bits 31:16 are the first halfword, 15:0 the second.
#include <bit>

#include "core/thumb_decoder.h"
#include "core/thumb_decoder_table.h"

namespace quarvel::sim {
namespace {

using decoding::field;
using decoding::pattern;
using decoding::sign_extend;

// The 32-bit forms name registers with 4 bits, so a result can be 13, 14 or 15. Where an encoding
// uses 15 to mean no register, the layout functions below replace it with kNoRegister.
std::uint8_t reg(std::uint32_t bits, unsigned low) {
  return static_cast<std::uint8_t>(field(bits, low, 4));
}

// Register fields of the second halfword (Rt, Rd, Rm) and of the first (Rn).
constexpr unsigned kRt = 12;
// The same position holds Rt2 in dual and the high result in long_multiply.
constexpr unsigned kRd = 8;
// STREXB and STREXH keep their status register here instead of Rm.
constexpr unsigned kRm = 0;
// Bits 3:0 of the first halfword, which is the upper half of the combined word.
constexpr unsigned kRn = 16;

// ---- Load/store multiple, dual and exclusive, table branch (A5.3.5, A5.3.6) ----

void multiple(std::uint32_t bits, Instruction& insn) {  // LDM/STM{DB} Rn{!}, {registers}
  insn.rn = reg(bits, kRn);
  // The list is a full 16 bits, so unlike the 16-bit forms it can name the high registers
  // directly, LR at bit 14 and PC at bit 15.
  insn.registers = static_cast<std::uint16_t>(field(bits, 0, 16));
  insn.size = 4;
  insn.writeback = field(bits, 21, 1) != 0;
  // Bit 24 is set in the DB rows and clear in the IA rows. 0xE92D4010 has bits 24 and 21 set and
  // rn 13: a store of r4 and LR below SP with SP written back, which is PUSH.W.
  insn.decrement = field(bits, 24, 1) != 0;
}

// Both transfers are words, so size is 4 for each, not 8 for the pair. 0xE9D12302 decodes as rt 2,
// rt2 3, rn 1 and imm 2 * 4 = 8: LDRD r2, r3, [r1, #8].
void dual(std::uint32_t bits, Instruction& insn) {  // LDRD/STRD Rt, Rt2, [Rn, #+/-imm8 * 4]...
  insn.rt = reg(bits, kRt);
  insn.rt2 = reg(bits, kRd);
  insn.rn = reg(bits, kRn);
  const auto offset = static_cast<std::int32_t>(field(bits, 0, 8) * 4);
  // The encoding holds a magnitude and an add bit; imm carries the sign, so readers add it without
  // looking at the direction.
  insn.imm = field(bits, 23, 1) != 0 ? offset : -offset;
  insn.size = 4;
  insn.writeback = field(bits, 21, 1) != 0;
  // The table sends encodings with bit 24 clear here only when bit 21 is set, so a post-indexed
  // dual also has writeback. With both clear, the bits are an exclusive access or a table branch.
  insn.post_indexed = field(bits, 24, 1) == 0;
}

// Only the load has a literal form. With PC as the base, the address is formed from the aligned
// PC, which pc_relative tells readers.
void load_dual(std::uint32_t bits, Instruction& insn) {  // and LDRD Rt, Rt2, [PC, #+/-imm]
  dual(bits, insn);
  insn.pc_relative = insn.rn == kPc;
}

// The offset is only added, 0 to 1020 in words, and there is no writeback form.
void exclusive(std::uint32_t bits, Instruction& insn) {  // LDREX Rt, [Rn, #imm8 * 4]
  insn.rt = reg(bits, kRt);
  insn.rn = reg(bits, kRn);
  insn.imm = static_cast<std::int32_t>(field(bits, 0, 8) * 4);
  insn.size = 4;
}

// rd receives the status and rt holds the value stored. Keeping them apart lets registers_written
// report the status register but not the stored one.
void store_exclusive(std::uint32_t bits, Instruction& insn) {  // STREX Rd, Rt, [Rn, #imm8 * 4]
  exclusive(bits, insn);
  insn.rd = reg(bits, kRd);
}

// These forms have no offset, so imm stays 0. Bit 4 separates halfword from byte.
void exclusive_byte_half(std::uint32_t bits, Instruction& insn) {  // LDREXB/H Rt, [Rn]
  insn.rt = reg(bits, kRt);
  insn.rn = reg(bits, kRn);
  insn.size = field(bits, 4, 1) != 0 ? 2 : 1;
}

void store_exclusive_byte_half(std::uint32_t bits, Instruction& insn) {  // STREXB/H Rd, Rt, [Rn]
  exclusive_byte_half(bits, insn);
  // The status register is in bits 3:0 here, not in bits 11:8 as for the word form.
  insn.rd = reg(bits, kRm);
}

// Size is the width of a table entry. rn may be PC, when the table follows the instruction.
void table_branch(std::uint32_t bits, Instruction& insn) {  // TBB [Rn, Rm]; TBH [Rn, Rm, LSL #1]
  insn.rn = reg(bits, kRn);
  insn.rm = reg(bits, kRm);
  insn.size = field(bits, 4, 1) != 0 ? 2 : 1;
  // The index counts entries, so it is scaled by their size: size 1 gives a shift of 0 and size 2
  // a shift of 1.
  insn.shift = {ShiftType::Lsl, static_cast<std::uint8_t>(insn.size - 1)};
}

// ---- Data processing (A5.3.1, A5.3.3, A5.3.11) ----

// DecodeImmShift of type and imm3:imm2.
Shift immediate_shift(std::uint32_t bits) {
  // The amount is split over two fields; imm3 = 2 and imm2 = 1 give 2 << 2 | 1 = 9. The range is 0
  // to 31, and a zero means something different for each shift type below.
  const std::uint32_t amount = field(bits, 12, 3) << 2 | field(bits, 6, 2);
  switch (field(bits, 4, 2)) {
    case 0:
      return {ShiftType::Lsl, static_cast<std::uint8_t>(amount)};
    case 1:
      // A right shift by 0 would repeat LSL #0, so the encoding uses zero for 32, as in the 16-bit
      // shifts.
      return {ShiftType::Lsr, static_cast<std::uint8_t>(amount == 0 ? 32 : amount)};
    case 2:
      return {ShiftType::Asr, static_cast<std::uint8_t>(amount == 0 ? 32 : amount)};
    default:
      // ROR #0 is the encoding of RRX, a rotation by one bit through the carry. It gets a type of
      // its own because its result depends on the carry flag.
      return amount == 0 ? Shift{ShiftType::Rrx, 1}
                         : Shift{ShiftType::Ror, static_cast<std::uint8_t>(amount)};
  }
}

// Also serves PKH, whose row fixes the low type bit and bit 20 to 0: the shift comes out as Lsl
// for PKHBT or Asr for PKHTB, and no flags are set.
void shifted_register(std::uint32_t bits, Instruction& insn) {  // AND{S}.W Rd, Rn, Rm, <shift>
  insn.rd = reg(bits, kRd);
  insn.rn = reg(bits, kRn);
  insn.rm = reg(bits, kRm);
  insn.shift = immediate_shift(bits);
  insn.sets_flags = field(bits, 20, 1) != 0;
}

// MOV and MVN are the ORR and ORN encodings with 1111 in the Rn field. Clearing rn keeps that 15
// from being read as a use of PC.
void shifted_register_move(std::uint32_t bits, Instruction& insn) {  // MOV{S}.W Rd, Rm, <shift>
  shifted_register(bits, insn);
  insn.rn = kNoRegister;
}

// The compares and tests carry 1111 in the Rd field. Left in place, it would make
// registers_written report a write to PC. Their rows fix bit 20 to 1, so sets_flags comes out
// true.
void shifted_register_test(std::uint32_t bits, Instruction& insn) {  // TST.W Rn, Rm, <shift>
  shifted_register(bits, insn);
  insn.rd = kNoRegister;
}

// ThumbExpandImm of i:imm3:imm8.
std::uint32_t expand_immediate(std::uint32_t bits) {
  // Twelve bits from three places: bit 26 on top, then bits 14:12, then the low byte. The upper
  // bits choose how the low byte is spread over 32 bits.
  const std::uint32_t imm12 =
      field(bits, 26, 1) << 11 | field(bits, 12, 3) << 8 | field(bits, 0, 8);
  const std::uint32_t imm8 = imm12 & 0xFFU;
  // With the top two bits clear, bits 9:8 choose a repetition. For a low byte of 0xAB the results
  // are 0x000000AB, 0x00AB00AB, 0xAB00AB00 and 0xABABABAB.
  if ((imm12 >> 10) == 0) {
    switch ((imm12 >> 8) & 3U) {
      case 0:
        return imm8;
      case 1:
        return imm8 << 16 | imm8;
      case 2:
        return imm8 << 24 | imm8 << 8;
      default:
        return imm8 * 0x01010101U;
    }
  }
  // Otherwise the top five bits are a rotation of 8 to 31 and the byte's top bit is an implied 1,
  // so bit 7 can belong to the rotation. 0x400 rotates 0x80 right by 8, giving 0x80000000; 0xFFF
  // rotates 0xFF by 31, giving 0x1FE.
  return std::rotr(0x80U | (imm12 & 0x7FU), static_cast<int>(imm12 >> 7));
}

void modified_immediate(std::uint32_t bits, Instruction& insn) {  // ADD{S}.W Rd, Rn, #const
  insn.rd = reg(bits, kRd);
  insn.rn = reg(bits, kRn);
  // The constant is a 32-bit pattern held in a signed field: 0x80000000 is stored as a negative
  // number, so cast back before using it as unsigned.
  insn.imm = static_cast<std::int32_t>(expand_immediate(bits));
  insn.sets_flags = field(bits, 20, 1) != 0;
}

// The move counterpart of shifted_register_move: Rn is 1111 in these rows and names no operand.
void modified_immediate_move(std::uint32_t bits, Instruction& insn) {  // MOV{S}.W Rd, #const
  modified_immediate(bits, insn);
  insn.rn = kNoRegister;
}

// The Rd field is 1111 in these rows, which means no destination, so it is dropped as in
// shifted_register_test.
void modified_immediate_test(std::uint32_t bits, Instruction& insn) {  // CMP.W Rn, #const
  modified_immediate(bits, insn);
  insn.rd = kNoRegister;
}

// The same three fields as in expand_immediate, but taken as a plain number from 0 to 4095. The
// two are not interchangeable: 0x1AB is 427 here and 0x00AB00AB there.
std::int32_t imm12(std::uint32_t bits) {  // i:imm3:imm8
  return static_cast<std::int32_t>(field(bits, 26, 1) << 11 | field(bits, 12, 3) << 8 |
                                   field(bits, 0, 8));
}

// This form has no S bit, so the flags stay untouched. For SUBW imm is still positive and the op
// gives the direction.
void plain_imm12(std::uint32_t bits, Instruction& insn) {  // ADDW Rd, Rn, #imm12
  insn.rd = reg(bits, kRd);
  insn.rn = reg(bits, kRn);
  insn.imm = imm12(bits);
}

// rn is left unset although its field is 1111; as for the 16-bit ADR, pc_relative names the
// aligned PC as the base.
void adr_add(std::uint32_t bits, Instruction& insn) {  // ADR.W Rd, label (forwards)
  insn.rd = reg(bits, kRd);
  insn.imm = imm12(bits);
  insn.pc_relative = true;
}

// Both directions share Op::Adr, so the sign has to be in imm: an encoded 8 becomes -8, and
// pc_relative_address then needs no special case.
void adr_subtract(std::uint32_t bits, Instruction& insn) {  // ADR.W Rd, label (backwards)
  adr_add(bits, insn);
  insn.imm = -insn.imm;
}

void imm16(std::uint32_t bits, Instruction& insn) {  // MOVW, MOVT Rd, #imm4:i:imm3:imm8
  insn.rd = reg(bits, kRd);
  // Four more bits from the first halfword go on top of imm12. 0xF2412034 gives 1 << 12 | 0x234 =
  // 0x1234. For MOVT the value is not moved up; Op::Movt says that it goes into the upper half.
  insn.imm = static_cast<std::int32_t>(field(bits, 16, 4) << 12) | imm12(bits);
}

void saturate(std::uint32_t bits, Instruction& insn) {  // SSAT Rd, #sat, Rn{, shift}
  insn.rd = reg(bits, kRd);
  insn.rn = reg(bits, kRn);
  // The saturation field is stored here as encoded. For SSAT the encoding is one less than the
  // #sat of the assembler, so SSAT #16 puts 15 here; for USAT the two agree.
  insn.imm = static_cast<std::int32_t>(field(bits, 0, 5));
  const auto amount = static_cast<std::uint8_t>(field(bits, 12, 3) << 2 | field(bits, 6, 2));
  // Zero needs no translation to 32 here. An ASR by 0 is the encoding of SSAT16 or USAT16, whose
  // rows stand before the SSAT and USAT ones.
  insn.shift =
      field(bits, 21, 1) != 0 ? Shift{ShiftType::Asr, amount} : Shift{ShiftType::Lsl, amount};
}

// The halfword forms have a 4-bit saturation field and no shift, so shift keeps its default.
void saturate16(std::uint32_t bits, Instruction& insn) {  // SSAT16 Rd, #sat, Rn
  insn.rd = reg(bits, kRd);
  insn.rn = reg(bits, kRn);
  insn.imm = static_cast<std::int32_t>(field(bits, 0, 4));
}

// BFI, BFC, SBFX, UBFX: imm the lowest bit, size the field's width in bits.
void bit_field(std::uint32_t bits, Instruction& insn, bool msb_given) {
  insn.rd = reg(bits, kRd);
  insn.rn = reg(bits, kRn);
  const std::uint32_t lsb = field(bits, 12, 3) << 2 | field(bits, 6, 2);
  // The low five bits have two meanings: the highest bit of the field for BFI and BFC, the width
  // minus one for SBFX and UBFX. msb_given tells which.
  const std::uint32_t last = field(bits, 0, 5);
  insn.imm = static_cast<std::int32_t>(lsb);
  // An insert with lsb 8 and last bit 15 gives 15 + 1 - 8 = 8 bits; an extract with 7 in the field
  // gives 7 + 1 = 8. Note that size counts bits here, where loads and stores count bytes.
  insn.size = static_cast<std::uint8_t>(msb_given ? last + 1 - lsb : last + 1);
}

void bit_field_insert(std::uint32_t bits, Instruction& insn) {
  bit_field(bits, insn, true);
}

void bit_field_clear(std::uint32_t bits, Instruction& insn) {
  bit_field(bits, insn, true);
  // BFC is BFI with 1111 as Rn: it writes zeros and has no source register.
  insn.rn = kNoRegister;
}

void bit_field_extract(std::uint32_t bits, Instruction& insn) {
  bit_field(bits, insn, false);
}

// ---- Branches and miscellaneous control (A5.3.4) ----

void conditional_branch(std::uint32_t bits, Instruction& insn) {  // B<c>.W label
  // Conditions 14 and 15 do not arrive here: the control rows above the branch take encodings
  // whose bits 25:23 are 111.
  insn.cond = static_cast<std::uint8_t>(field(bits, 22, 4));
  // The pieces are out of order in the encoding: bit 11 lands above bit 13, at 19 and 18. Both are
  // used as they are, without the inversion that branch applies. The lowest bit stays 0, as
  // targets are halfword aligned.
  const std::uint32_t offset = field(bits, 26, 1) << 20 | field(bits, 11, 1) << 19 |
                               field(bits, 13, 1) << 18 | field(bits, 16, 6) << 12 |
                               field(bits, 0, 11) << 1;
  // The sign is at bit 20, so 21 bits are extended, for a reach of about 1 MB either way.
  insn.imm = sign_extend(offset, 21);
}

void branch(std::uint32_t bits, Instruction& insn) {  // B.W, BL label
  const std::uint32_t s = field(bits, 26, 1);
  // Bits 13 and 11 are stored combined with the sign: a 1 means equal to it. For a short branch
  // both are 1, so they turn into copies of the sign, and 0xF000F800 gives offset 0.
  const std::uint32_t i1 = ~(field(bits, 13, 1) ^ s) & 1U;
  const std::uint32_t i2 = ~(field(bits, 11, 1) ^ s) & 1U;
  const std::uint32_t offset =
      s << 24 | i1 << 23 | i2 << 22 | field(bits, 16, 10) << 12 | field(bits, 0, 11) << 1;
  // Twenty-five bits reach about 16 MB either way. 0xF7FFFFFE assembles to 0x1FFFFFC, which
  // extends to -4: a BL to itself by branch_target.
  insn.imm = sign_extend(offset, 25);
}

void move_to_special(std::uint32_t bits, Instruction& insn) {  // MSR spec_reg, Rn: mask:SYSm
  insn.rn = reg(bits, kRn);
  // The mask goes above the 8-bit register number so that one imm holds both: mask 2 with register
  // 0 gives 0x200. MRS has no mask and keeps the number alone.
  insn.imm = static_cast<std::int32_t>(field(bits, 10, 2) << 8 | field(bits, 0, 8));
}

void move_from_special(std::uint32_t bits, Instruction& insn) {  // MRS Rd, spec_reg: SYSm
  insn.rd = reg(bits, kRd);
  insn.imm = static_cast<std::int32_t>(field(bits, 0, 8));
}

void option(std::uint32_t bits, Instruction& insn) {  // DSB, DMB, ISB #option; DBG #option
  // Takes the low four bits only. For the unnamed hints, which share this layout with DBG, the
  // upper half of the hint number is therefore found only in encoding.
  insn.imm = static_cast<std::int32_t>(field(bits, 0, 4));
}

void permanently_undefined(std::uint32_t bits, Instruction& insn) {  // UDF.W #imm16
  // Joins the four bits of the first halfword to the twelve of the second; the value has no effect
  // on execution and is there for software to read.
  insn.imm = static_cast<std::int32_t>(field(bits, 16, 4) << 12 | field(bits, 0, 12));
}

// ---- Load/store single data item, memory hints (A5.3.7 to A5.3.10) ----

void single(std::uint32_t bits, Instruction& insn) {
  // The fields common to the single transfers; the functions below call this first and add the
  // address form.
  insn.rt = reg(bits, kRt);
  insn.rn = reg(bits, kRn);
  // Codes 0, 1 and 2 give 1, 2 and 4 bytes. Code 3 would give 8, but the table's first load/store
  // row takes it as Undefined.
  insn.size = static_cast<std::uint8_t>(1U << field(bits, 21, 2));
  // Bit 24 is meaningful for loads. Stores come out as unsigned because the table lists encodings
  // of stores with this bit set as Undefined.
  insn.is_signed = field(bits, 24, 1) != 0;
}

// The offset is only added, 0 to 4095; smaller negative offsets need the imm8 form.
void offset_imm12(std::uint32_t bits, Instruction& insn) {  // [Rn, #imm12]
  single(bits, insn);
  insn.imm = static_cast<std::int32_t>(field(bits, 0, 12));
}

void literal(std::uint32_t bits, Instruction& insn) {  // [PC, #+/-imm12]
  offset_imm12(bits, insn);
  // Bit 23 is the direction in the literal form, where in other loads it selects the imm12
  // encoding. That is why a PC base has to be recognised before bit 23 is looked at, both in the
  // table and in preload.
  insn.imm = field(bits, 23, 1) != 0 ? insn.imm : -insn.imm;
  insn.pc_relative = true;
}

// 0xF8512B04 has bit 10 clear and bits 9 and 8 set: LDR r2, [r1], #4, with imm 4, writeback and
// post_indexed. The combination of bits 10 and 8 both clear is Undefined, and 1110 in bits 11:8 is
// the unprivileged form; their rows come first.
void indexed_imm8(std::uint32_t bits, Instruction& insn) {  // [Rn, #+/-imm8]{!}, [Rn], #+/-imm8
  single(bits, insn);
  const auto offset = static_cast<std::int32_t>(field(bits, 0, 8));
  insn.imm = field(bits, 9, 1) != 0 ? offset : -offset;
  insn.writeback = field(bits, 8, 1) != 0;
  insn.post_indexed = field(bits, 10, 1) == 0;
}

// The offset is 0 to 255 and only added. The access differs from a normal one in privilege, which
// the op records.
void unprivileged(std::uint32_t bits, Instruction& insn) {  // LDRT Rt, [Rn, #imm8]
  single(bits, insn);
  insn.imm = static_cast<std::int32_t>(field(bits, 0, 8));
}

void register_index(std::uint32_t bits, Instruction& insn) {  // [Rn, Rm, LSL #imm2]
  single(bits, insn);
  insn.rm = reg(bits, kRm);
  // The index can be scaled by 1, 2, 4 or 8, independently of the transfer size.
  insn.shift = {ShiftType::Lsl, static_cast<std::uint8_t>(field(bits, 4, 2))};
}

// The hints reuse the load layouts, so the address form is worked out here from the same bits that
// separate the load rows. The order matters: PC as base first, since bit 23 is then a sign, then
// imm12, then bit 11 for imm8, and the register form last.
void preload(std::uint32_t bits, Instruction& insn) {  // PLD, PLI: the address as a load's
  if (field(bits, 16, 4) == kPc) {
    literal(bits, insn);
  } else if (field(bits, 23, 1) != 0) {
    offset_imm12(bits, insn);
  } else if (field(bits, 11, 1) != 0) {
    indexed_imm8(bits, insn);
  } else {
    register_index(bits, insn);
  }
  // The load layouts have filled rt with the 1111 that marks a hint; left there, it would look
  // like a load into PC.
  insn.rt = kNoRegister;  // a hint: nothing is transferred
  insn.size = 0;
  insn.is_signed = false;
}

// ---- Data processing (register), multiplies, divides (A5.3.12 to A5.3.17) ----

void three_registers(std::uint32_t bits, Instruction& insn) {  // LSL.W Rd, Rn, Rm; SEL; QADD; ...
  // Does not look at bit 20. For the parallel additions that bit is part of the operation, not a
  // request for flags, so they must use this layout and not three_registers_s.
  insn.rd = reg(bits, kRd);
  insn.rn = reg(bits, kRn);
  insn.rm = reg(bits, kRm);
}

// Only for the register shifts, where bit 20 is the S bit.
void three_registers_s(std::uint32_t bits, Instruction& insn) {  // LSL{S}.W Rd, Rn, Rm
  three_registers(bits, insn);
  insn.sets_flags = field(bits, 20, 1) != 0;
}

// Bits 19:16 are not read into rn: these operations have a single source, in bits 3:0.
void two_registers(std::uint32_t bits, Instruction& insn) {  // REV.W Rd, Rm; CLZ Rd, Rm
  insn.rd = reg(bits, kRd);
  insn.rm = reg(bits, kRm);
}

void extend_add(std::uint32_t bits, Instruction& insn) {  // SXTAB Rd, Rn, Rm{, ROR #rotation}
  three_registers(bits, insn);
  // The rotation is encoded in bytes, so the two bits give 0, 8, 16 or 24.
  insn.shift = {ShiftType::Ror, static_cast<std::uint8_t>(field(bits, 4, 2) * 8)};
}

void extend_wide(std::uint32_t bits, Instruction& insn) {  // SXTB.W Rd, Rm{, ROR #rotation}
  extend_add(bits, insn);
  // Without an addend the Rn field is 1111; the table lists those rows before the ones that add.
  insn.rn = kNoRegister;
}

void multiply_accumulate(std::uint32_t bits, Instruction& insn) {  // MLA Rd, Rn, Rm, Ra
  three_registers(bits, insn);
  // The addend occupies the field that loads use for Rt. With 1111 in it, the first of these
  // encodings is MUL, whose row precedes MLA.
  insn.ra = reg(bits, kRt);
}

void dsp_multiply(std::uint32_t bits, Instruction& insn) {  // SMLABB Rd, Rn, Rm, Ra; SMULBB
  three_registers(bits, insn);
  // One row covers both the accumulating and the plain form, so the choice is made here: 1111 in
  // the addend field means that nothing is added, and ra then says so.
  insn.ra = reg(bits, kRt) == kPc ? kNoRegister : reg(bits, kRt);
}

void long_multiply(std::uint32_t bits, Instruction& insn) {  // UMULL RdLo, RdHi, Rn, Rm
  // The two results sit in the fields that elsewhere hold Rt and Rd. registers_written reports
  // both. The accumulating forms also read rd and rd2 as their addend, which ra does not show.
  insn.rd = reg(bits, kRt);
  insn.rd2 = reg(bits, kRd);
  insn.rn = reg(bits, kRn);
  insn.rm = reg(bits, kRm);
}

// Also used by the DSP long multiplies. The flag only marks the kind of product; the fields are
// the same as for the unsigned forms.
void signed_long_multiply(std::uint32_t bits, Instruction& insn) {  // SMULL, SMLAL
  long_multiply(bits, insn);
  insn.is_signed = true;
}

void divide(std::uint32_t bits, Instruction& insn) {  // SDIV, UDIV Rd, Rn, Rm
  three_registers(bits, insn);
  // Bit 21 is the one that differs between the rows: bits 23:20 are 1001 for SDIV and 1011 for
  // UDIV.
  insn.is_signed = field(bits, 21, 1) == 0;
}

// As in the 16-bit table, special cases stand above the rows that would also match them: TST above
// AND, MOV above ORR, ADR above ADDW, BFC above BFI, and the Undefined rows above the general ones
// of their group. A row placed too low would be hidden by a broader one.
constexpr auto kPatterns = std::to_array<decoding::Pattern>({
    // Load/store multiple (A5.3.5)
    pattern("1110100 01 0 w 0 nnnn | rrrrrrrr rrrrrrrr", Op::StoreMultiple, multiple),
    pattern("1110100 01 0 w 1 nnnn | rrrrrrrr rrrrrrrr", Op::LoadMultiple, multiple),
    pattern("1110100 10 0 w 0 nnnn | rrrrrrrr rrrrrrrr", Op::StoreMultiple, multiple),
    pattern("1110100 10 0 w 1 nnnn | rrrrrrrr rrrrrrrr", Op::LoadMultiple, multiple),
    // Load/store dual or exclusive, table branch (A5.3.6)
    pattern("1110100 0010 0 nnnn | tttt dddd iiiiiiii", Op::StoreExclusive, store_exclusive),
    pattern("1110100 0010 1 nnnn | tttt xxxx iiiiiiii", Op::LoadExclusive, exclusive),
    pattern("1110100 0110 0 nnnn | tttt xxxx 010 s dddd", Op::StoreExclusive,
            store_exclusive_byte_half),
    pattern("1110100 0110 1 nnnn | xxxx xxxx 000 h mmmm", Op::TableBranch, table_branch),
    pattern("1110100 0110 1 nnnn | tttt xxxx 010 s xxxx", Op::LoadExclusive, exclusive_byte_half),
    pattern("1110100 0 u 1 1 0 nnnn | tttt TTTT iiiiiiii", Op::StoreDual, dual),
    pattern("1110100 1 u 1 w 0 nnnn | tttt TTTT iiiiiiii", Op::StoreDual, dual),
    pattern("1110100 0 u 1 1 1 nnnn | tttt TTTT iiiiiiii", Op::LoadDual, load_dual),
    pattern("1110100 1 u 1 w 1 nnnn | tttt TTTT iiiiiiii", Op::LoadDual, load_dual),
    // Data processing (shifted register) (A5.3.11)
    pattern("1110101 0000 1 nnnn | x iii 1111 ii tt mmmm", Op::Tst, shifted_register_test),
    pattern("1110101 0000 s nnnn | x iii dddd ii tt mmmm", Op::And, shifted_register),
    pattern("1110101 0001 s nnnn | x iii dddd ii tt mmmm", Op::Bic, shifted_register),
    pattern("1110101 0010 s 1111 | x iii dddd ii tt mmmm", Op::Mov, shifted_register_move),
    pattern("1110101 0010 s nnnn | x iii dddd ii tt mmmm", Op::Orr, shifted_register),
    pattern("1110101 0011 s 1111 | x iii dddd ii tt mmmm", Op::Mvn, shifted_register_move),
    pattern("1110101 0011 s nnnn | x iii dddd ii tt mmmm", Op::Orn, shifted_register),
    pattern("1110101 0100 1 nnnn | x iii 1111 ii tt mmmm", Op::Teq, shifted_register_test),
    pattern("1110101 0100 s nnnn | x iii dddd ii tt mmmm", Op::Eor, shifted_register),
    pattern("1110101 0110 0 nnnn | x iii dddd ii t0 mmmm", Op::Pkh, shifted_register),
    pattern("1110101 1000 1 nnnn | x iii 1111 ii tt mmmm", Op::Cmn, shifted_register_test),
    pattern("1110101 1000 s nnnn | x iii dddd ii tt mmmm", Op::Add, shifted_register),
    pattern("1110101 1010 s nnnn | x iii dddd ii tt mmmm", Op::Adc, shifted_register),
    pattern("1110101 1011 s nnnn | x iii dddd ii tt mmmm", Op::Sbc, shifted_register),
    pattern("1110101 1101 1 nnnn | x iii 1111 ii tt mmmm", Op::Cmp, shifted_register_test),
    pattern("1110101 1101 s nnnn | x iii dddd ii tt mmmm", Op::Sub, shifted_register),
    pattern("1110101 1110 s nnnn | x iii dddd ii tt mmmm", Op::Rsb, shifted_register),
    // Data processing (modified immediate) (A5.3.1)
    pattern("11110 i 0 0000 1 nnnn | 0 iii 1111 iiiiiiii", Op::Tst, modified_immediate_test),
    pattern("11110 i 0 0000 s nnnn | 0 iii dddd iiiiiiii", Op::And, modified_immediate),
    pattern("11110 i 0 0001 s nnnn | 0 iii dddd iiiiiiii", Op::Bic, modified_immediate),
    pattern("11110 i 0 0010 s 1111 | 0 iii dddd iiiiiiii", Op::Mov, modified_immediate_move),
    pattern("11110 i 0 0010 s nnnn | 0 iii dddd iiiiiiii", Op::Orr, modified_immediate),
    pattern("11110 i 0 0011 s 1111 | 0 iii dddd iiiiiiii", Op::Mvn, modified_immediate_move),
    pattern("11110 i 0 0011 s nnnn | 0 iii dddd iiiiiiii", Op::Orn, modified_immediate),
    pattern("11110 i 0 0100 1 nnnn | 0 iii 1111 iiiiiiii", Op::Teq, modified_immediate_test),
    pattern("11110 i 0 0100 s nnnn | 0 iii dddd iiiiiiii", Op::Eor, modified_immediate),
    pattern("11110 i 0 1000 1 nnnn | 0 iii 1111 iiiiiiii", Op::Cmn, modified_immediate_test),
    pattern("11110 i 0 1000 s nnnn | 0 iii dddd iiiiiiii", Op::Add, modified_immediate),
    pattern("11110 i 0 1010 s nnnn | 0 iii dddd iiiiiiii", Op::Adc, modified_immediate),
    pattern("11110 i 0 1011 s nnnn | 0 iii dddd iiiiiiii", Op::Sbc, modified_immediate),
    pattern("11110 i 0 1101 1 nnnn | 0 iii 1111 iiiiiiii", Op::Cmp, modified_immediate_test),
    pattern("11110 i 0 1101 s nnnn | 0 iii dddd iiiiiiii", Op::Sub, modified_immediate),
    pattern("11110 i 0 1110 s nnnn | 0 iii dddd iiiiiiii", Op::Rsb, modified_immediate),
    // Data processing (plain binary immediate) (A5.3.3)
    pattern("11110 i 1 00000 1111 | 0 iii dddd iiiiiiii", Op::Adr, adr_add),
    pattern("11110 i 1 00000 nnnn | 0 iii dddd iiiiiiii", Op::Add, plain_imm12),
    pattern("11110 i 1 00100 iiii | 0 iii dddd iiiiiiii", Op::Mov, imm16),
    pattern("11110 i 1 01010 1111 | 0 iii dddd iiiiiiii", Op::Adr, adr_subtract),
    pattern("11110 i 1 01010 nnnn | 0 iii dddd iiiiiiii", Op::Sub, plain_imm12),
    pattern("11110 i 1 01100 iiii | 0 iii dddd iiiiiiii", Op::Movt, imm16),
    pattern("11110 x 1 10010 nnnn | 0 000 dddd 00 xx iiii", Op::Ssat16, saturate16),
    pattern("11110 x 1 100 s 0 nnnn | 0 iii dddd ii x iiiii", Op::Ssat, saturate),
    pattern("11110 x 1 10100 nnnn | 0 iii dddd ii x wwwww", Op::Sbfx, bit_field_extract),
    pattern("11110 x 1 10110 1111 | 0 iii dddd ii x mmmmm", Op::Bfc, bit_field_clear),
    pattern("11110 x 1 10110 nnnn | 0 iii dddd ii x mmmmm", Op::Bfi, bit_field_insert),
    pattern("11110 x 1 11010 nnnn | 0 000 dddd 00 xx iiii", Op::Usat16, saturate16),
    pattern("11110 x 1 110 s 0 nnnn | 0 iii dddd ii x iiiii", Op::Usat, saturate),
    pattern("11110 x 1 11100 nnnn | 0 iii dddd ii x wwwww", Op::Ubfx, bit_field_extract),
    // Branches and miscellaneous control (A5.3.4); hints (A5.3.4), misc control (A5.3.4)
    pattern("11110 0 1110 0 x nnnn | 10 x 0 mm 00 ssssssss", Op::Msr, move_to_special),
    pattern("11110 0 1110 10 xxxx | 10 x 0 x 000 00000000", Op::Nop, decoding::no_fields),
    pattern("11110 0 1110 10 xxxx | 10 x 0 x 000 00000001", Op::Yield, decoding::no_fields),
    pattern("11110 0 1110 10 xxxx | 10 x 0 x 000 00000010", Op::Wfe, decoding::no_fields),
    pattern("11110 0 1110 10 xxxx | 10 x 0 x 000 00000011", Op::Wfi, decoding::no_fields),
    pattern("11110 0 1110 10 xxxx | 10 x 0 x 000 00000100", Op::Sev, decoding::no_fields),
    pattern("11110 0 1110 10 xxxx | 10 x 0 x 000 hhhhoooo", Op::Hint, option),
    pattern("11110 0 1110 11 xxxx | 10 x 0 xxxx 0010 xxxx", Op::Clrex, decoding::no_fields),
    pattern("11110 0 1110 11 xxxx | 10 x 0 xxxx 0100 oooo", Op::Dsb, option),
    pattern("11110 0 1110 11 xxxx | 10 x 0 xxxx 0101 oooo", Op::Dmb, option),
    pattern("11110 0 1110 11 xxxx | 10 x 0 xxxx 0110 oooo", Op::Isb, option),
    pattern("11110 0 1111 1 x xxxx | 10 x 0 dddd ssssssss", Op::Mrs, move_from_special),
    pattern("11110 1 1111 11 iiii | 1010 iiii iiiiiiii", Op::Udf, permanently_undefined),
    pattern("11110 x 111 xxx xxxx | 10 x 0 xxxx xxxxxxxx", Op::Undefined, decoding::no_fields),
    pattern("11110 s cccc iiiiii | 10 j 0 k iiiiiiiiiii", Op::B, conditional_branch),
    pattern("11110 s iiiiiiiiii | 10 j 1 k iiiiiiiiiii", Op::B, branch),
    pattern("11110 s iiiiiiiiii | 11 j 1 k iiiiiiiiiii", Op::Bl, branch),
    // Store single data item (A5.3.10); load byte, halfword, word, memory hints (A5.3.7-9)
    pattern("1111100 x x 11 x xxxx | xxxx xxxx xxxxxxxx", Op::Undefined, decoding::no_fields),
    pattern("1111100 0 x xx 0 1111 | xxxx xxxx xxxxxxxx", Op::Undefined, decoding::no_fields),
    pattern("1111100 1 x xx 0 xxxx | xxxx xxxx xxxxxxxx", Op::Undefined, decoding::no_fields),
    pattern("1111100 1 x 10 1 xxxx | xxxx xxxx xxxxxxxx", Op::Undefined, decoding::no_fields),
    pattern("1111100 0 1 ss 0 nnnn | tttt iiiiiiiiiiii", Op::Store, offset_imm12),
    pattern("1111100 0 0 ss 0 nnnn | tttt 1110 iiiiiiii", Op::StoreUnprivileged, unprivileged),
    pattern("1111100 0 0 ss 0 nnnn | tttt 1 0 x 0 iiiiiiii", Op::Undefined, decoding::no_fields),
    pattern("1111100 0 0 ss 0 nnnn | tttt 1 p u w iiiiiiii", Op::Store, indexed_imm8),
    pattern("1111100 0 0 ss 0 nnnn | tttt 0 00000 ii mmmm", Op::Store, register_index),
    pattern("1111100 s u 0 x 1 1111 | 1111 iiiiiiiiiiii", Op::Preload, preload),
    pattern("1111100 s u ss 1 1111 | tttt iiiiiiiiiiii", Op::Load, literal),
    pattern("1111100 s 1 0 x 1 nnnn | 1111 iiiiiiiiiiii", Op::Preload, preload),
    pattern("1111100 s 1 ss 1 nnnn | tttt iiiiiiiiiiii", Op::Load, offset_imm12),
    pattern("1111100 s 0 0 x 1 nnnn | 1111 xxxx xxxxxxxx", Op::Preload, preload),
    pattern("1111100 s 0 ss 1 nnnn | tttt 1110 iiiiiiii", Op::LoadUnprivileged, unprivileged),
    pattern("1111100 s 0 ss 1 nnnn | tttt 1 0 x 0 iiiiiiii", Op::Undefined, decoding::no_fields),
    pattern("1111100 s 0 ss 1 nnnn | tttt 1 p u w iiiiiiii", Op::Load, indexed_imm8),
    pattern("1111100 s 0 ss 1 nnnn | tttt 0 00000 ii mmmm", Op::Load, register_index),
    // Data processing (register) (A5.3.12), parallel add/subtract (A5.3.13, A5.3.14),
    // miscellaneous operations (A5.3.15)
    pattern("11111010 0 00 s nnnn | 1111 dddd 0000 mmmm", Op::Lsl, three_registers_s),
    pattern("11111010 0 01 s nnnn | 1111 dddd 0000 mmmm", Op::Lsr, three_registers_s),
    pattern("11111010 0 10 s nnnn | 1111 dddd 0000 mmmm", Op::Asr, three_registers_s),
    pattern("11111010 0 11 s nnnn | 1111 dddd 0000 mmmm", Op::Ror, three_registers_s),
    pattern("11111010 0000 1111 | 1111 dddd 1 x rr mmmm", Op::Sxth, extend_wide),
    pattern("11111010 0000 nnnn | 1111 dddd 1 x rr mmmm", Op::Sxtah, extend_add),
    pattern("11111010 0001 1111 | 1111 dddd 1 x rr mmmm", Op::Uxth, extend_wide),
    pattern("11111010 0001 nnnn | 1111 dddd 1 x rr mmmm", Op::Uxtah, extend_add),
    pattern("11111010 0010 1111 | 1111 dddd 1 x rr mmmm", Op::Sxtb16, extend_wide),
    pattern("11111010 0010 nnnn | 1111 dddd 1 x rr mmmm", Op::Sxtab16, extend_add),
    pattern("11111010 0011 1111 | 1111 dddd 1 x rr mmmm", Op::Uxtb16, extend_wide),
    pattern("11111010 0011 nnnn | 1111 dddd 1 x rr mmmm", Op::Uxtab16, extend_add),
    pattern("11111010 0100 1111 | 1111 dddd 1 x rr mmmm", Op::Sxtb, extend_wide),
    pattern("11111010 0100 nnnn | 1111 dddd 1 x rr mmmm", Op::Sxtab, extend_add),
    pattern("11111010 0101 1111 | 1111 dddd 1 x rr mmmm", Op::Uxtb, extend_wide),
    pattern("11111010 0101 nnnn | 1111 dddd 1 x rr mmmm", Op::Uxtab, extend_add),
    pattern("11111010 1 x11 xxxx | 1111 xxxx 0 xxx xxxx", Op::Undefined, decoding::no_fields),
    pattern("11111010 1 xxx xxxx | 1111 xxxx 0 x11 xxxx", Op::Undefined, decoding::no_fields),
    pattern("11111010 1 ooo nnnn | 1111 dddd 0 ppp mmmm", Op::ParallelAddSubtract, three_registers),
    pattern("11111010 1000 nnnn | 1111 dddd 10 oo mmmm", Op::SaturatingAddSubtract,
            three_registers),
    pattern("11111010 1001 xxxx | 1111 dddd 1000 mmmm", Op::Rev, two_registers),
    pattern("11111010 1001 xxxx | 1111 dddd 1001 mmmm", Op::Rev16, two_registers),
    pattern("11111010 1001 xxxx | 1111 dddd 1010 mmmm", Op::Rbit, two_registers),
    pattern("11111010 1001 xxxx | 1111 dddd 1011 mmmm", Op::Revsh, two_registers),
    pattern("11111010 1010 nnnn | 1111 dddd 1000 mmmm", Op::Sel, three_registers),
    pattern("11111010 1011 xxxx | 1111 dddd 1000 mmmm", Op::Clz, two_registers),
    // Multiply, multiply accumulate, absolute difference (A5.3.16)
    pattern("11111011 0000 nnnn | 1111 dddd 0000 mmmm", Op::Mul, three_registers),
    pattern("11111011 0000 nnnn | aaaa dddd 0000 mmmm", Op::Mla, multiply_accumulate),
    pattern("11111011 0000 nnnn | aaaa dddd 0001 mmmm", Op::Mls, multiply_accumulate),
    pattern("11111011 0001 nnnn | aaaa dddd 00 nm mmmm", Op::DspMultiply, dsp_multiply),
    pattern("11111011 0010 nnnn | aaaa dddd 000 m mmmm", Op::DspMultiply, dsp_multiply),
    pattern("11111011 0011 nnnn | aaaa dddd 000 m mmmm", Op::DspMultiply, dsp_multiply),
    pattern("11111011 0100 nnnn | aaaa dddd 000 m mmmm", Op::DspMultiply, dsp_multiply),
    pattern("11111011 0101 nnnn | aaaa dddd 000 r mmmm", Op::DspMultiply, dsp_multiply),
    pattern("11111011 0110 nnnn | aaaa dddd 000 r mmmm", Op::DspMultiply, dsp_multiply),
    pattern("11111011 0111 nnnn | aaaa dddd 0000 mmmm", Op::DspMultiply, dsp_multiply),
    // Long multiply, long multiply accumulate, divide (A5.3.17)
    pattern("11111011 1000 nnnn | llll hhhh 0000 mmmm", Op::Smull, signed_long_multiply),
    pattern("11111011 1001 nnnn | xxxx dddd 1111 mmmm", Op::Sdiv, divide),
    pattern("11111011 1010 nnnn | llll hhhh 0000 mmmm", Op::Umull, long_multiply),
    pattern("11111011 1011 nnnn | xxxx dddd 1111 mmmm", Op::Udiv, divide),
    pattern("11111011 1100 nnnn | llll hhhh 0000 mmmm", Op::Smlal, signed_long_multiply),
    pattern("11111011 1100 nnnn | llll hhhh 10 nm mmmm", Op::DspLongMultiply, signed_long_multiply),
    pattern("11111011 1100 nnnn | llll hhhh 110 m mmmm", Op::DspLongMultiply, signed_long_multiply),
    pattern("11111011 1101 nnnn | llll hhhh 110 m mmmm", Op::DspLongMultiply, signed_long_multiply),
    pattern("11111011 1110 nnnn | llll hhhh 0000 mmmm", Op::Umlal, long_multiply),
    pattern("11111011 1110 nnnn | llll hhhh 0110 mmmm", Op::Umaal, long_multiply),
});

// The first halfword's bits 12:4 and the second's bit 15 tell the groups apart.
constexpr std::uint32_t kKey = 0x1FF08000U;
// Computed from the table at compile time, like the 16-bit index. kKey leaves out the condition,
// register and immediate bits in the rest of the word, so several rows can share a key and table
// order still matters among them.
constexpr decoding::PatternIndex<kKey, decoding::index_entries<kKey>(kPatterns)> kIndex(kPatterns);

}  // namespace

namespace decoding {

// Returns the instruction before finish has run. decode_thumb32 calls finish for this table and
// the coprocessor one alike, after setting fp, so code that wants a complete instruction should go
// through that function.
Instruction decode_wide(std::uint32_t bits) {
  return decode_with(kPatterns, kIndex, bits, 4);
}

}  // namespace decoding
}  // namespace quarvel::sim
