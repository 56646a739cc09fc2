// The one decoder of Thumb code for the core's analyses: a 16-bit instruction, or the two
// halfwords of a 32-bit one, become an Instruction that says what the instruction is and which
// registers, immediates and memory it uses, so that the analyses (instruction_timing.h,
// register_writes.h, start_values.h, access_sites.h, counting_loop.h, block_decoder.h) read one
// form and never the bits. The instruction set is the Cortex-M4's: ARMv7-M with the DSP
// extension and FPv4-SP. The encodings are tables of patterns as the ARMv7-M Architecture
// Reference Manual draws them (thumb_decoder_16.cpp, thumb_decoder_32.cpp,
// thumb_decoder_coprocessor.cpp); bits the manual shows in parentheses (should be 0 or 1) are not
// checked, so an UNPREDICTABLE encoding decodes as the instruction it resembles. What the manual
// leaves UNDEFINED on this core decodes as Op::Undefined.
#ifndef QUARVEL_SIM_CORE_THUMB_DECODER_H
#define QUARVEL_SIM_CORE_THUMB_DECODER_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace quarvel::sim {

enum class Op : std::uint8_t {
  // UNDEFINED here (a UsageFault when it runs), or the first half of a 32-bit instruction that
  // the code cuts off.
  Undefined,
  // Data processing, Adc to DspLongMultiply (is_data_processing). The second operand is rm
  // shifted by `shift`, or imm when rm is none; a shift by an immediate is a Mov with a shift.
  Adc,
  Add,
  Adr,
  And,
  Bic,
  Cmn,
  Cmp,
  Eor,
  Mov,
  Movt,
  Mvn,
  Orn,
  Orr,
  Pkh,
  Rsb,
  Sbc,
  Sub,
  Teq,
  Tst,
  // Shifts by a register: rn shifted by rm.
  Asr,
  Lsl,
  Lsr,
  Ror,
  Bfc,
  Bfi,
  Clz,
  Rbit,
  Rev,
  Rev16,
  Revsh,
  Sbfx,
  Ubfx,
  Sel,
  Ssat,
  Ssat16,
  Usat,
  Usat16,
  Sxtb,
  Sxth,
  Uxtb,
  Uxth,
  Sxtb16,
  Uxtb16,
  Sxtab,
  Sxtah,
  Uxtab,
  Uxtah,
  Sxtab16,
  Uxtab16,
  // SADD16, UQSUB8, SHASX and the rest of the DSP's lane arithmetic.
  ParallelAddSubtract,
  // QADD, QSUB, QDADD, QDSUB.
  SaturatingAddSubtract,
  Mul,
  Mla,
  Mls,
  Smull,
  Umull,
  Smlal,
  Umlal,
  Umaal,
  Sdiv,
  Udiv,
  // SMULxy, SMLAxy, SMUAD, SMLAD, SMULWy, SMLAWy, SMUSD, SMLSD, SMMUL, SMMLA, SMMLS, USAD8,
  // USADA8: rd from rn, rm (and ra).
  DspMultiply,
  // SMLALxy, SMLALD, SMLSLD: rd the low word, rd2 the high.
  DspLongMultiply,
  // Branches and control. Hint: DBG and the hints without a name (they run as NOP).
  B,
  Bl,
  Bx,
  Blx,
  Cbz,
  Cbnz,
  TableBranch,
  It,
  Nop,
  Yield,
  Wfe,
  Wfi,
  Sev,
  Hint,
  Bkpt,
  Svc,
  Udf,
  Cps,
  Msr,
  Mrs,
  Clrex,
  Dsb,
  Dmb,
  Isb,
  // Loads and stores of core registers: LDR, LDRB, LDRSH, ...; STR, STRB, STRH; LDRT, STRBT,
  // ...; LDRD, STRD; LDM, STM, POP, PUSH; LDREX, STREX and their byte and halfword forms; PLD,
  // PLI and the other memory hints.
  Load,
  Store,
  LoadUnprivileged,
  StoreUnprivileged,
  LoadDual,
  StoreDual,
  LoadMultiple,
  StoreMultiple,
  LoadExclusive,
  StoreExclusive,
  Preload,
  // Coprocessors other than the FPU (none on this core: they raise UsageFault).
  Cdp,
  Ldc,
  Stc,
  Mcr,
  Mrc,
  Mcrr,
  Mrrc,
  // Floating point (coprocessors 10 and 11). rd, rn and rm hold S (or, `double_precision`, D)
  // register numbers; rt and rt2 the core registers of a transfer, rn the base of a load or
  // store. VLdm and VStm (VPUSH and VPOP among them): rd the first register, imm the bytes.
  VLdr,
  VStr,
  VLdm,
  VStm,
  // VMOV of one core register and an S register, of two and two S registers or a D register,
  // of one and half a D register.
  VMovToCore,
  VMovFromCore,
  VMovPairToCore,
  VMovPairFromCore,
  VMovScalarToCore,
  VMovScalarFromCore,
  VMrs,
  VMsr,
  VMla,
  VMls,
  VNmla,
  VNmls,
  VNmul,
  VMul,
  VAdd,
  VSub,
  VDiv,
  VFma,
  VFms,
  VFnma,
  VFnms,
  VMovImmediate,
  VMovRegister,
  VAbs,
  VNeg,
  VSqrt,
  VCmp,
  VCvt,
};

enum class BranchKind : std::uint8_t {
  None,
  Direct,    // the target is in the instruction: speculated
  Indirect,  // the target is in a register or loaded
};

enum class ShiftType : std::uint8_t { Lsl, Lsr, Asr, Ror, Rrx };
struct Shift {
  ShiftType type = ShiftType::Lsl;
  std::uint8_t amount = 0;  // bits; 0 with Lsl: no shift
  friend bool operator==(const Shift&, const Shift&) = default;
};

// What an instruction costs, as instruction_timing.h counts it.
enum class CycleClass : std::uint8_t {
  Single,                // 1
  Load,                  // a single load: 2, or 1 pipelined after a load
  StoreRegister,         // a single store with a register offset: 2
  StoreBuffered,         // a single store with an immediate offset: 1 (write buffer)
  Multiple,              // 1 + the words moved (LDM, STM, PUSH, POP, VLDM, VSTM, VPUSH, VPOP)
  Dual,                  // LDRD, STRD: 3
  Exclusive,             // LDREX, STREX and their byte and halfword forms: 2
  TableBranch,           // TBB, TBH: 3 + the refill
  Divide,                // SDIV, UDIV: 2 + what the operands add
  FpLoadStore,           // VLDR, VSTR: 2, 3 for a double
  FpPairTransfer,        // VMOV of two core registers: 2
  FpMultiplyAccumulate,  // VMLA, VMLS, VNMLA, VNMLS, VFMA, VFMS, VFNMA, VFNMS: 3
  FpDivide,              // VDIV, VSQRT: 14
};

constexpr std::uint8_t kNoRegister = 0xFF;
constexpr std::uint8_t kPc = 15;
constexpr std::uint8_t kLr = 14;
constexpr std::uint8_t kSp = 13;
constexpr std::uint8_t kAlways = 0xE;  // the condition AL

struct Instruction {
  // The instruction as it is encoded: a 16-bit one, or the first halfword << 16 | the second.
  std::uint32_t encoding = 0;
  // The immediate: an operand (expanded), a load's or store's offset (negative when it
  // subtracts), a branch's offset from PC (the instruction + 4), IT's mask, a special register.
  std::int32_t imm = 0;
  std::uint16_t registers = 0;  // LDM, STM, PUSH, POP: the register list (bit n: rn)
  Op op = Op::Undefined;
  std::uint8_t length = 2;         // bytes
  std::uint8_t rd = kNoRegister;   // the destination; the low word of a long multiply
  std::uint8_t rd2 = kNoRegister;  // the high word of a long multiply
  std::uint8_t rt = kNoRegister;   // what a load, store or transfer moves (STREX: rd the status)
  std::uint8_t rt2 = kNoRegister;  // the second (LDRD, STRD, VMOV of two core registers)
  std::uint8_t rn = kNoRegister;   // the first operand; a load's or store's base
  std::uint8_t rm = kNoRegister;   // the second operand; a load's or store's index
  std::uint8_t ra = kNoRegister;   // the addend of a multiply-accumulate
  Shift shift{};                   // of rm
  std::uint8_t cond = kAlways;     // B<c>: its condition; IT: the first one
  std::uint8_t size = 0;           // loads, stores, TBB/TBH: the bytes of each transfer
  CycleClass cycles = CycleClass::Single;
  BranchKind branch = BranchKind::None;
  bool sets_flags : 1 = false;    // S forms (a 16-bit one: outside an IT block), compares
  bool is_signed : 1 = false;     // a sign-extending load; SDIV; SSAT; a signed long multiply
  bool writeback : 1 = false;     // the base is written back (pre- or post-indexed, LDM!, ...)
  bool post_indexed : 1 = false;  // the access is at the base, which moves by imm after it
  bool decrement : 1 = false;     // LDM, STM, VLDM, VSTM: downwards, before (DB); else IA
  bool pc_relative : 1 = false;   // literal loads (LDR, LDRD, VLDR), ADR
  bool conditional : 1 = false;   // a branch with a condition of its own (B<c>, CBZ, CBNZ)
  bool fp : 1 = false;            // in the coprocessor 10/11 space, which CPACR governs
  bool double_precision : 1 = false;

  friend bool operator==(const Instruction&, const Instruction&) = default;
};
static_assert(sizeof(Instruction) <= 28, "kept small: an analysis may hold one per instruction");

// The bytes of the instruction whose first halfword is `first`.
constexpr unsigned thumb_length(std::uint16_t first) {
  return (first & 0xF800U) >= 0xE800U ? 4U : 2U;
}

Instruction decode_thumb16(std::uint16_t hw);
Instruction decode_thumb32(std::uint16_t first, std::uint16_t second);

inline std::uint16_t halfword_at(std::span<const std::uint8_t> code, std::size_t at) {
  return static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
}

// The instruction at byte `at` of `code` (at + 1 < code.size()). The first half of a 32-bit
// instruction that the code cuts off decodes as Op::Undefined of length 2.
inline Instruction decode_thumb(std::span<const std::uint8_t> code, std::size_t at) {
  const std::uint16_t first = halfword_at(code, at);
  if (thumb_length(first) == 2) {
    return decode_thumb16(first);
  }
  if (at + 3 >= code.size()) {
    Instruction half;
    half.encoding = first;
    return half;
  }
  return decode_thumb32(first, halfword_at(code, at + 2));
}

// Calls visit(offset, insn) for each whole instruction of `code` in order. Returns the bytes
// visited: fewer than code.size() when the code ends in part of an instruction.
template <typename Visit>
std::size_t for_each_instruction(std::span<const std::uint8_t> code, Visit&& visit) {
  std::size_t at = 0;
  while (at + 2 <= code.size()) {
    const std::uint16_t first = halfword_at(code, at);
    if (thumb_length(first) == 2) {
      visit(at, decode_thumb16(first));
      at += 2;
    } else if (at + 4 <= code.size()) {
      visit(at, decode_thumb32(first, halfword_at(code, at + 2)));
      at += 4;
    } else {
      break;
    }
  }
  return at;
}

// Where an IT block stands, instruction by instruction.
class ItState {
 public:
  bool inside() const { return left_ > 0; }
  // After `insn`: an IT opens a block of its instructions, each other one uses up one of them.
  void advance(const Instruction& insn) {
    left_ = insn.op == Op::It ? it_length(insn) : (left_ > 0 ? left_ - 1 : 0);
  }
  // The instructions an IT makes conditional.
  static unsigned it_length(const Instruction& it);

 private:
  unsigned left_ = 0;
};

// The instruction's registers as a mask (bit n: rn); none gives 0.
constexpr std::uint16_t register_bit(std::uint8_t reg) {
  return reg < 16 ? static_cast<std::uint16_t>(1U << reg) : std::uint16_t{0};
}

// The core registers the instruction writes: its destinations (PC among them, for a load into PC
// or MOV PC, Rm), a base written back, the LR of BL and BLX; not PC for a branch that names no
// destination (B, BX, CBZ, TBB), nor the flags.
std::uint16_t registers_written(const Instruction& insn);

// B, BL, B<c>, CBZ, CBNZ at `address`: where they go.
inline std::uint32_t branch_target(const Instruction& insn, std::uint32_t address) {
  return address + 4U + static_cast<std::uint32_t>(insn.imm);
}

// A PC-relative instruction at `address`: the address it reads or forms, Align(PC, 4) + imm.
inline std::uint32_t pc_relative_address(const Instruction& insn, std::uint32_t address) {
  return ((address + 4U) & ~3U) + static_cast<std::uint32_t>(insn.imm);
}

// The data-processing operations: Adc to DspLongMultiply (multiplies and divides included).
constexpr bool is_data_processing(Op op) {
  return op >= Op::Adc && op <= Op::DspLongMultiply;
}

// A store of core registers.
bool is_store(Op op);

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_THUMB_DECODER_H
