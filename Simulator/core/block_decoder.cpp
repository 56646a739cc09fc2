/*
 * Turns the bytes of a block of Thumb code into the facts the core asks for when it runs the
 * block, and keeps them by start address. One pass over the instructions sums counts, cycles and
 * SP moves, carrying the previous instruction's timing and the operand state along, so the order
 * of its steps matters. Literal lines and divides go to pools shared by the blocks; a block holds
 * only a start index and a count. A lookup the recent set cannot answer reaches `find`, which
 * decodes when the slot's size differs from the one asked for.
 */
#include "core/block_decoder.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "core/access_sites.h"
#include "core/register_writes.h"

namespace quarvel::sim {
namespace {

// How an instruction moves SP: by `delta` bytes, or in a way only the running core knows.
struct SpEffect {
  std::int32_t delta = 0;
  bool unknown = false;
};

// A transfer that writes its base SP back: PUSH, POP, VPUSH, VPOP (and their LDM, STM, VLDM,
// VSTM forms), STR Rt, [SP, #-imm]!, STRD ..., [SP, #-imm]! and LDR Rt, [SP], #imm.
std::optional<std::int32_t> sp_written_back(const Instruction& insn) {
  if (insn.rn != kSp || !insn.writeback) {
    return std::nullopt;
  }
  // Four bytes a register: PUSH {r4, r5, lr} has three bits set, so 12 bytes and a delta of -12.
  const auto list_bytes = static_cast<std::int32_t>(std::popcount(insn.registers) * 4);
  switch (insn.op) {
    case Op::StoreMultiple:
      return insn.decrement ? std::optional(-list_bytes) : std::nullopt;
    case Op::LoadMultiple:
      return insn.decrement ? std::nullopt : std::optional(list_bytes);
    case Op::VStm:
      return insn.decrement ? std::optional(-insn.imm) : std::nullopt;
    case Op::VLdm:
      return insn.decrement ? std::nullopt : std::optional(insn.imm);
    case Op::Store:
      // imm carries its own sign here: STR r0, [SP, #-8]! gives -8 as it stands.
      return insn.size == 4 && !insn.post_indexed && insn.imm <= 0 ? std::optional(insn.imm)
                                                                   : std::nullopt;
    case Op::StoreDual:
      return !insn.post_indexed && insn.imm <= 0 ? std::optional(insn.imm) : std::nullopt;
    case Op::Load:
      return insn.size == 4 && insn.post_indexed && insn.imm >= 0 ? std::optional(insn.imm)
                                                                  : std::nullopt;
    default:
      return std::nullopt;
  }
}

SpEffect sp_effect(const Instruction& insn) {
  if (const std::optional<std::int32_t> delta = sp_written_back(insn)) {
    return {*delta};
  }
  if (insn.rd != kSp || !is_data_processing(insn.op)) {
    return {};
  }
  // ADD/SUB SP, SP, #imm; anything else that computes SP (MOV SP, Rm, ...) is left to the run.
  const bool by_constant =
      (insn.op == Op::Add || insn.op == Op::Sub) && insn.rn == kSp && insn.rm == kNoRegister;
  if (!by_constant) {
    // The delta of 0 says nothing here: `unknown` marks that the sum kept by decode_thumb_block no
    // longer follows SP.
    return {0, true};
  }
  return {insn.op == Op::Sub ? -insn.imm : insn.imm};
}

// Whether running the instruction again may change something the core registers do not show.
bool side_effect(const Instruction& insn) {
  if (is_store(insn.op)) {
    return true;
  }
  switch (insn.op) {
    case Op::Undefined:  // raises UsageFault
    case Op::LoadExclusive:
    case Op::Stc:
    case Op::Mcrr:
    case Op::VStr:
    case Op::VStm:
    case Op::VMovPairFromCore:  // a transfer to the coprocessor, as MCRR
    case Op::Msr:
    case Op::Cps:
    case Op::Clrex:
    case Op::Dsb:
    case Op::Dmb:
    case Op::Isb:
    case Op::Yield:
    case Op::Wfe:
    case Op::Wfi:
    case Op::Sev:
    case Op::Hint:
    case Op::Bkpt:
    case Op::Svc:
    case Op::Udf:
      return true;
    default:
      return false;
  }
}

BlockEnd wait_hint(const Instruction& insn) {
  switch (insn.op) {
    case Op::Wfi:
      return BlockEnd::Wfi;
    case Op::Wfe:
      return BlockEnd::Wfe;
    case Op::Yield:
      return BlockEnd::Yield;
    default:
      return BlockEnd::Other;
  }
}

constexpr std::int32_t kReadControl = 0x14;            // MRS Rd, CONTROL: SYSm
constexpr std::int32_t kWriteControl = 2 << 8 | 0x14;  // MSR CONTROL, Rn: mask 10, SYSm

// What each core register holds, from the start of a block to the instruction being decoded: its
// value at the start, a constant moved into it, or something only the run knows.
class OperandTracker {
 public:
  OperandTracker() {
    for (unsigned reg = 0; reg < held_.size(); ++reg) {
      held_[reg] = {DivideSite::Source::Register, reg};
    }
  }
  // Has to be called before `written` for the same instruction: in UDIV r0, r0, r1 the dividend is
  // the old r0. The masks keep the index within the 16 entries.
  DivideSite divide(const Instruction& insn) const {
    return {held_[insn.rn & 15U], held_[insn.rm & 15U], insn.is_signed};
  }
  // After each instruction: inside an IT block a move of an immediate may not happen.
  void written(const Instruction& insn) {
    const std::optional<ImmediateMove> move = immediate_move(insn);
    // MOVS r1, #10 before UDIV r0, r0, r1 makes the divisor the constant 10. In an IT block such a
    // move leaves r1 unknown, as its old value may have stayed.
    if (move && !it_.inside()) {
      held_[move->reg & 15U] = {DivideSite::Source::Constant, move->value};
    } else {
      const std::uint16_t registers = registers_named_as_written(insn);
      for (unsigned reg = 0; reg < held_.size(); ++reg) {
        if ((registers >> reg & 1U) != 0) {
          held_[reg] = {DivideSite::Source::Unknown, 0};
        }
      }
    }
    // Last, so that the instruction is judged by the IT state it runs in, and an IT takes effect
    // from the next one.
    it_.advance(insn);
  }
  bool in_it_block() const { return it_.inside(); }

 private:
  std::array<DivideSite::Operand, 16> held_{};
  ItState it_;
};

// An instruction's cycles after the one before: a load or store whose address does not use the
// register a load just before it loaded pipelines with that load (one cycle); an IT after a
// 16-bit instruction is folded into it (no cycle).
unsigned paired_cycles(const InstructionTiming& timing, const InstructionTiming& previous,
                       bool previous_16bit) {
  using Access = InstructionTiming::Access;
  if (timing.it && previous_16bit) {
    return 0;
  }
  // After LDR r0, [r1], an LDR r2, [r3] costs one cycle, but LDR r2, [r0] its full count. `loaded`
  // serves as a shift only once the previous access is known to be a load.
  const bool pipelines = timing.access != Access::None && previous.access == Access::Load &&
                         (timing.address_uses & (1U << previous.loaded)) == 0;
  return pipelines ? 1 : timing.cycles;
}

}  // namespace

BlockInfo decode_thumb_block(std::span<const std::uint8_t> code, std::uint32_t address,
                             std::vector<std::uint32_t>* literals,
                             std::vector<DivideSite>* divides) {
  BlockInfo info;
  info.size = static_cast<std::uint16_t>(code.size());
  if (literals != nullptr) {
    info.literal_begin = static_cast<std::uint32_t>(literals->size());
  }
  if (divides != nullptr) {
    info.divide_begin = static_cast<std::uint32_t>(divides->size());
  }
  std::size_t at = 0;
  std::int32_t sp = 0;
  InstructionTiming previous;
  bool previous_16bit = false;
  OperandTracker operands;
  while (at + 1 < code.size()) {
    const Instruction insn = decode_thumb(code, at);  // a trailing half instruction counts as one
    const auto pc = static_cast<std::uint32_t>(address + at);
    ++info.instructions;
    const bool wide = insn.length == 4;
    // A 32-bit instruction at 0x08000102 has its halves in the words at 0x08000100 and 0x08000104.
    info.entry_straddles = info.entry_straddles || (at == 0 && wide && (pc & 2U) != 0);
    const InstructionTiming timing = time_instruction(insn, pc);
    if (timing.divide && divides != nullptr) {
      divides->push_back(operands.divide(insn));
      ++info.divide_count;
    }
    info.registers_written |= registers_named_as_written(insn);
    const bool in_it_block = operands.in_it_block();
    operands.written(insn);
    info.reads_control_after_fp = info.reads_control_after_fp ||
                                  (info.uses_fp && insn.op == Op::Mrs && insn.imm == kReadControl);
    info.writes_control = info.writes_control || (insn.op == Op::Msr && insn.imm == kWriteControl);
    info.uses_fp = info.uses_fp || insn.fp;
    info.side_effects = info.side_effects || side_effect(insn);
    const SpEffect effect = sp_effect(insn);
    info.end = wait_hint(insn);
    info.sends_event = info.sends_event || insn.op == Op::Sev;
    if (insn.op == Op::LoadExclusive || insn.op == Op::StoreExclusive || insn.op == Op::Clrex) {
      info.opens_exclusive = insn.op == Op::LoadExclusive;
      info.closes_exclusive = !info.opens_exclusive;
    }
    // In Thumb the PC reads as the instruction's address plus 4, so an offset of -4 lands on the
    // branch itself. A second instruction sets this back to false.
    info.branches_to_self = at == 0 && insn.op == Op::B && insn.cond == kAlways && insn.imm == -4;
    at += insn.length;
    sp += effect.delta;
    // A PUSH of 12 bytes, SUB SP, SP, #8 and ADD SP, SP, #8 take sp to -12, -20 and -12: the dip
    // stays at -20. It starts at 0 and never rises above it.
    info.sp_dip = std::min(info.sp_dip, sp);
    info.sp_unknown = info.sp_unknown || effect.unknown;
    const unsigned cycles = paired_cycles(timing, previous, previous_16bit);
    info.cycles += cycles;
    if (info.instructions == 1) {
      info.entry_access = timing.access != InstructionTiming::Access::None;
      info.entry_access_uses = timing.address_uses;
      info.entry_it = timing.it;
      info.entry_cycles = static_cast<std::uint8_t>(cycles);
    }
    info.exit = timing.branch;
    // A BX LR inside an IT block has no condition in its own encoding, so the IT state from before
    // this instruction is asked too.
    info.exit_always = timing.branch != BranchKind::None && !timing.conditional && !in_it_block;
    const std::optional<std::uint32_t> literal_line =
        timing.literal ? FlashAccelerator::line_of(timing.literal_address) : std::nullopt;
    if (literal_line && literals != nullptr) {
      literals->push_back(*literal_line);
      ++info.literal_count;
    }
    previous = timing;
    previous_16bit = !wide;
  }
  info.exit_pairing = {
      previous.access == InstructionTiming::Access::Load ? previous.loaded : std::uint8_t{0xFF},
      !previous_16bit};
  // One byte is left over. Nothing can be told of the instruction it belongs to, so side_effects
  // and the register set take their widest values.
  if (at < code.size()) {
    ++info.instructions;
    ++info.cycles;
    info.side_effects = true;  // unknown
    info.registers_written = 0xFFFFU;
  }
  // A leftover byte after the branch raises the count to 2, and then the branch is not the whole
  // block.
  info.branches_to_self = info.branches_to_self && info.instructions == 1;
  const std::optional<std::uint32_t> first_line = FlashAccelerator::line_of(address);
  // The address of the last byte; the lower bound of 1 keeps an empty block from reaching back to
  // the byte before it.
  const std::optional<std::uint32_t> last_line =
      FlashAccelerator::line_of(address + std::max<std::uint32_t>(info.size, 1) - 1);
  if (first_line && last_line) {
    info.first_line = *first_line;
    info.last_line = *last_line;
  }
  return info;
}

unsigned instructions_before(std::span<const std::uint8_t> code, std::size_t offset) {
  unsigned instructions = 0;
  // With lengths 2, 4 and 2, an offset of 6 counts the starts at 0 and 2, giving 2; an offset
  // within an instruction counts that one too.
  for (std::size_t at = 0; at < offset && at + 1 < code.size(); ++instructions) {
    at += thumb_length(halfword_at(code, at));
  }
  return instructions;
}

BlockCache::BlockCache(const std::vector<CodeRegion>& regions) {
  regions_.reserve(regions.size());
  for (const CodeRegion& region : regions) {
    regions_.push_back({region, {}});
  }
}

const BlockInfo& BlockCache::find(std::uint32_t address, std::uint32_t size) {
  for (Region& region : regions_) {
    const std::uint32_t offset = address - region.code.base;
    if (address < region.code.base || offset >= region.code.bytes.size()) {
      continue;
    }
    // Sized once and not again before clear(), so the slots stay put and the pointers in recent_
    // hold.
    if (region.blocks.empty()) {
      region.blocks.resize(region.code.bytes.size() / 2);
    }
    BlockInfo& slot = region.blocks[offset / 2];
    // A fresh slot has size 0, so its first use decodes it. Decoding again overwrites the slot
    // that earlier references still name.
    if (slot.size != size) {
      slot = decode(address, size);
    }
    return slot;
  }
  BlockInfo& slot = elsewhere_[address];
  if (slot.size != size) {
    slot = decode(address, size);
  }
  return slot;
}

BlockInfo BlockCache::decode(std::uint32_t address, std::uint32_t size) {
  for (const Region& region : regions_) {
    const std::uint32_t offset = address - region.code.base;
    if (address < region.code.base || offset >= region.code.bytes.size()) {
      continue;
    }
    const std::span<const std::uint8_t> code = region.code.bytes.subspan(offset).first(
        std::min<std::size_t>(size, region.code.bytes.size() - offset));
    // The append may move the pools, so a span from literals() or divides() holds only until the
    // next decode; the indices in BlockInfo stay right.
    BlockInfo info = decode_thumb_block(code, address, &literals_, &divides_);
    // The size asked for replaces the one clipped at the region's end, because `find` compares
    // with it and would otherwise decode such a block on each call.
    info.size = static_cast<std::uint16_t>(size);
    const std::vector<AccessSite> sites = access_sites(code, address);
    info.aligned_access = std::any_of(sites.begin(), sites.end(), [](const AccessSite& site) {
      return site.always_aligned > 1 && !site.statically_aligned;
    });
    return info;
  }
  BlockInfo info;
  info.size = static_cast<std::uint16_t>(size);
  info.instructions = static_cast<std::uint16_t>((size + 1) / 2);
  info.cycles = info.instructions;
  info.side_effects = true;
  return info;
}

void BlockCache::clear() {
  for (Region& region : regions_) {
    region.blocks.clear();
  }
  elsewhere_.clear();
  // These pointers lead into the storage emptied above, and the pools go together with the blocks
  // that index them. A reference from lookup() does not outlive this call.
  recent_ = {};
  literals_.clear();
  divides_.clear();
}

}  // namespace quarvel::sim
