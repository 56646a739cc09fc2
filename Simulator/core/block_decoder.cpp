/*
 * Walks the halfwords of a Thumb block once and folds what each instruction shows into a
 * BlockInfo: cycles, SP movement, registers written, side effects and how the block ends. Small
 * bit tests classify one instruction at a time; the walk carries the running SP offset, the
 * previous instruction's timing and an OperandTracker from one to the next. BlockCache runs the
 * walk through decode() when a slot's size does not match and keeps the result at a stable
 * address. A BlockInfo holds offsets into literal and divide pools that the cached blocks share,
 * so blocks and pools must be cleared together.
 */
#include "core/block_decoder.h"

#include <algorithm>
#include <bit>

#include "core/access_sites.h"
#include "core/register_writes.h"

namespace quarvel::sim {
namespace {

// The top five bits 11101, 11110 and 11111 mark the first half of a 32-bit instruction. 0xE7FE
// masks to 0xE000 and is 16-bit; 0xF3AF masks to 0xF000 and is 32-bit.
bool is_32bit(std::uint16_t first) {
  return (first & 0xF800U) >= 0xE800U;
}

// Coprocessor space (LDC/STC/MCR/MRC/MCRR/MRRC/CDP and their "2" forms) with coprocessor 10
// or 11: every FPv4-SP instruction, VMRS/VMSR and the VMOV transfers included.
bool is_fp(std::uint16_t first, std::uint16_t second) {
  return (first & 0xEC00U) == 0xEC00U && (second & 0x0E00U) == 0x0A00U;
}

// How an instruction moves SP: by `delta` bytes, or in a way only the running core knows.
struct SpEffect {
  std::int32_t delta = 0;
  bool unknown = false;
};

// Four bytes a register, with LR in a PUSH or PC in a POP counted like the rest. 0xB510 (push {r4,
// lr}) has the list 0x110, two bits, so it moves SP by -8.
std::int32_t registers_in(std::uint32_t list) {
  return std::popcount(list) * 4;
}

SpEffect sp_effect_16(std::uint16_t hw) {
  if ((hw & 0xFE00U) == 0xB400U) {
    return {-registers_in(hw & 0x1FFU)};  // PUSH
  }
  if ((hw & 0xFE00U) == 0xBC00U) {
    return {registers_in(hw & 0x1FFU)};  // POP
  }
  if ((hw & 0xFF80U) == 0xB080U) {
    return {-4 * (hw & 0x7F)};  // SUB SP, SP, #imm
  }
  if ((hw & 0xFF80U) == 0xB000U) {
    return {4 * (hw & 0x7F)};  // ADD SP, SP, #imm
  }
  // The masks pin the split destination field (bit 7 and bits 0 to 2) to 13 and leave Rm free. The
  // result depends on a register's value, so no delta can be given.
  if ((hw & 0xFF87U) == 0x4685U || (hw & 0xFF87U) == 0x4485U) {  // MOV/ADD SP, Rm
    return {0, true};
  }
  return {};
}

SpEffect sp_effect_32(std::uint16_t first, std::uint16_t second) {
  const std::int32_t imm8 = second & 0xFF;
  // The stack forms come first because bits 8 to 11 of their second halfword are no destination
  // register: the checks further down would report no SP movement for them.
  if (first == 0xE92DU) {
    return {-registers_in(second)};  // PUSH.W
  }
  if (first == 0xE8BDU) {
    return {registers_in(second)};  // POP.W
  }
  if (first == 0xF84DU && (second & 0x0F00U) == 0x0D00U) {
    return {-imm8};  // STR [SP, #-imm]!
  }
  if (first == 0xF85DU && (second & 0x0F00U) == 0x0B00U) {
    return {imm8};  // LDR [SP], #imm
  }
  // From here the immediate counts words, where STR and LDR above count bytes: an imm8 of 2 moves
  // SP by 8.
  if (first == 0xE96DU) {
    return {-4 * imm8};  // STRD [SP, #-imm]!
  }
  if ((first & 0xFFBFU) == 0xED2DU) {
    return {-4 * imm8};  // VPUSH
  }
  if ((first & 0xFFBFU) == 0xECBDU) {
    return {4 * imm8};  // VPOP
  }
  if ((second & 0x0F00U) != 0x0D00U) {
    return {};  // Rd is not SP
  }
  const bool data_processing_imm = (first & 0xF800U) == 0xF000U && (second & 0x8000U) == 0;
  const bool data_processing_reg = (first & 0xFE00U) == 0xEA00U;
  if (!data_processing_imm && !data_processing_reg) {
    return {};
  }
  // Joins i:imm3:imm8. For sub.w sp, sp, #512 (0xF5AD 0x7D00) these are 1, 7 and 0, giving 0xF00,
  // which expands to 0x80 rotated right by 30, or 0x200. ADDW and SUBW use the 12 bits unexpanded.
  const std::uint32_t imm12 =
      (first >> 10 & 1U) << 11 | (second >> 12 & 7U) << 8 | static_cast<std::uint32_t>(imm8);
  if ((first & 0x000FU) == 0xDU) {  // Rn is SP too
    const auto expanded = static_cast<std::int32_t>(expand_immediate(imm12));
    switch (first & 0xFBF0U) {
      case 0xF1A0U:  // SUB.W
      case 0xF1B0U:  // SUBS.W
        return {-expanded};
      case 0xF100U:  // ADD.W
      case 0xF110U:  // ADDS.W
        return {expanded};
      case 0xF2A0U:  // SUBW
        return {-static_cast<std::int32_t>(imm12)};
      case 0xF200U:  // ADDW
        return {static_cast<std::int32_t>(imm12)};
      default:
        break;
    }
  }
  return {0, true};
}

bool side_effect_16(std::uint16_t hw) {
  const std::uint16_t top5 = hw & 0xF800U;
  const bool store_register = top5 == 0x5000U && (hw & 0x0600U) != 0x0600U;  // STR/STRH/STRB
  const bool store_immediate = top5 == 0x6000U || top5 == 0x7000U || top5 == 0x8000U ||
                               top5 == 0x9000U || top5 == 0xC000U;  // STR, STRB, STRH, SP, STM
  const bool push = (hw & 0xFE00U) == 0xB400U;
  const bool cps = (hw & 0xFFECU) == 0xB660U;
  const bool trap = (hw & 0xFF00U) == 0xBE00U || (hw & 0xFE00U) == 0xDE00U;  // BKPT, UDF, SVC
  const bool hint = (hw & 0xFF0FU) == 0xBF00U && hw != 0xBF00U;              // not NOP, not IT
  return store_register || store_immediate || push || cps || trap || hint;
}

bool side_effect_32(std::uint16_t first, std::uint16_t second) {
  const bool store_single = (first & 0xFE10U) == 0xF800U;
  bool multiple_or_exclusive = false;
  if ((first & 0xFE00U) == 0xE800U) {  // STM/LDM, STRD/LDRD, STREX/LDREX, TBB/TBH
    const bool load = (first & 0x0010U) != 0;
    // Exclusive loads count because they set the exclusive monitor. 0xE8D0 is shared with TBB and
    // TBH, which have bits 5 to 7 of the second halfword clear.
    const bool load_exclusive =
        (first & 0xFFF0U) == 0xE850U || ((first & 0xFFF0U) == 0xE8D0U && (second & 0x00E0U) != 0);
    multiple_or_exclusive = !load || load_exclusive;
  }
  const bool coprocessor_store = (first & 0xEE10U) == 0xEC00U;  // VSTR, VSTM, VPUSH, STC, MCRR
  // A wide conditional branch has the same pattern in its second halfword, so each use also needs
  // a match on the first.
  const bool control = (second & 0xD000U) == 0x8000U;
  const bool msr = (first & 0xFFE0U) == 0xF380U && control;
  const bool barrier = (first & 0xFFF0U) == 0xF3B0U && control;  // CLREX, DSB, DMB, ISB
  const bool hint = first == 0xF3AFU && control && (second & 0x00FFU) != 0;
  const bool udf = (first & 0xFFF0U) == 0xF7F0U && (second & 0xF000U) == 0xA000U;
  return store_single || multiple_or_exclusive || coprocessor_store || msr || barrier || hint ||
         udf;
}

BlockEnd wait_hint_16(std::uint16_t hw) {
  switch (hw) {
    case 0xBF30U:
      return BlockEnd::Wfi;
    case 0xBF20U:
      return BlockEnd::Wfe;
    case 0xBF10U:
      return BlockEnd::Yield;
    default:
      return BlockEnd::Other;
  }
}

BlockEnd wait_hint_32(std::uint16_t first, std::uint16_t second) {
  if (first != 0xF3AFU) {
    return BlockEnd::Other;
  }
  switch (second) {
    case 0x8003U:
      return BlockEnd::Wfi;
    case 0x8002U:
      return BlockEnd::Wfe;
    case 0x8001U:
      return BlockEnd::Yield;
    default:
      return BlockEnd::Other;
  }
}

// What each core register holds, from the start of a block to the instruction being decoded: its
// value at the start, a constant moved into it, or something only the run knows.
class OperandTracker {
 public:
  OperandTracker() {
    for (unsigned reg = 0; reg < held_.size(); ++reg) {
      held_[reg] = {DivideSite::Source::Register, reg};
    }
  }
  DivideSite divide(std::uint16_t first, std::uint16_t second) const {
    return {held_[first & 15U], held_[second & 15U], (first & 0x0020U) == 0};
  }
  // A constant is kept only outside an IT block; inside one the move may be skipped, leaving the
  // old value, so the register becomes Unknown like any other in `registers`. After movs r1, #10,
  // a udiv r0, r0, r1 sees register 0 and constant 10; a later udiv r2, r0, r1 sees an unknown
  // dividend.
  void written(std::uint16_t registers, std::optional<ImmediateMove> move) {
    if (move && conditional_ == 0) {
      held_[move->reg & 15U] = {DivideSite::Source::Constant, move->value};
      return;
    }
    for (unsigned reg = 0; reg < held_.size(); ++reg) {
      if ((registers >> reg & 1U) != 0) {
        held_[reg] = {DivideSite::Source::Unknown, 0};
      }
    }
  }
  bool in_it_block() const { return conditional_ > 0; }
  // After each instruction: inside an IT block a move of an immediate may not happen.
  void next_instruction(const InstructionTiming& timing) {
    conditional_ = timing.it ? timing.it_length : conditional_ > 0 ? conditional_ - 1 : 0;
  }

 private:
  std::array<DivideSite::Operand, 16> held_{};
  unsigned conditional_ = 0;  // instructions left in the current IT block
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
  const bool pipelines = timing.access != Access::None && previous.access == Access::Load &&
                         (timing.address_uses & (1U << previous.loaded)) == 0;
  return pipelines ? 1 : timing.cycles;
}

std::uint16_t halfword(std::span<const std::uint8_t> code, std::size_t at) {
  return static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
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
    const std::uint16_t first = halfword(code, at);
    const auto pc = static_cast<std::uint32_t>(address + at);
    ++info.instructions;
    SpEffect effect;
    InstructionTiming timing;
    // The second halfword is read only if it lies in the span. A 32-bit instruction cut short goes
    // down the 16-bit path and counts as one.
    const bool wide = is_32bit(first) && at + 3 < code.size();
    info.entry_straddles = info.entry_straddles || (at == 0 && wide && (pc & 2U) != 0);
    if (wide) {
      const std::uint16_t second = halfword(code, at + 2);
      timing = time_thumb32(first, second, pc);
      if (timing.divide && divides != nullptr) {
        // Must come before written(): a udiv r0, r0, r1 overwrites its own dividend, which would
        // then read as unknown.
        divides->push_back(operands.divide(first, second));
        ++info.divide_count;
      }
      const std::uint16_t written = registers_written_32(first, second);
      operands.written(written, immediate_move_32(first, second));
      info.registers_written |= written;
      const bool mrs_control = first == 0xF3EFU && (second & 0xF0FFU) == 0x8014U;
      info.reads_control_after_fp = info.reads_control_after_fp || (info.uses_fp && mrs_control);
      info.writes_control =
          info.writes_control || ((first & 0xFFF0U) == 0xF380U && (second & 0xFF00U) == 0x8800U &&
                                  (second & 0xFFU) == 0x14U);  // MSR CONTROL
      info.uses_fp = info.uses_fp || is_fp(first, second);
      info.side_effects = info.side_effects || side_effect_32(first, second);
      effect = sp_effect_32(first, second);
      info.end = wait_hint_32(first, second);
      info.sends_event = info.sends_event || (first == 0xF3AFU && second == 0x8004U);  // SEV.W
      info.branches_to_self = at == 0 && first == 0xF7FFU && second == 0xBFFEU;        // B.W .
      at += 4;
    } else {
      timing = time_thumb16(first, pc);
      const std::uint16_t written = registers_written_16(first);
      operands.written(written, immediate_move_16(first));
      info.registers_written |= written;
      effect = sp_effect_16(first);
      info.side_effects = info.side_effects || side_effect_16(first);
      info.end = wait_hint_16(first);
      info.sends_event = info.sends_event || first == 0xBF40U;  // SEV
      info.branches_to_self = at == 0 && first == 0xE7FEU;      // B .
      at += 2;
    }
    // Offset from SP at the block's start, negative downwards. The sequence push {r4, lr}, sub sp,
    // #16, add sp, #16 goes -8, -24, -8, and sp_dip stays at -24.
    sp += effect.delta;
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
    // Must be asked before next_instruction(): a branch that closes an IT block still has a count
    // of 1 here, but would have 0 afterwards and pass for unconditional.
    info.exit_always =
        timing.branch != BranchKind::None && !timing.conditional && !operands.in_it_block();
    operands.next_instruction(timing);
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
  // At most one byte is left here. Nothing is known of it, so all registers are marked, as
  // registers_written must be a superset.
  if (at < code.size()) {
    ++info.instructions;
    ++info.cycles;
    info.side_effects = true;  // unknown
    info.registers_written = 0xFFFFU;
  }
  // A trailing byte counts as an instruction without another turn of the loop, so 0xE7FE plus one
  // byte would otherwise keep the flag.
  info.branches_to_self = info.branches_to_self && info.instructions == 1;
  const std::optional<std::uint32_t> first_line = FlashAccelerator::line_of(address);
  // The maximum keeps an empty block from ending one byte before its address. Both ends must have
  // a flash line, or neither is recorded.
  const std::optional<std::uint32_t> last_line =
      FlashAccelerator::line_of(address + std::max<std::uint32_t>(info.size, 1) - 1);
  if (first_line && last_line) {
    info.first_line = *first_line;
    info.last_line = *last_line;
  }
  return info;
}

// An instruction that starts before `offset` counts even if it runs past it: a 32-bit one at 0
// with offset 2 gives 1. `code` must begin at an instruction boundary, or halves are misread.
unsigned instructions_before(std::span<const std::uint8_t> code, std::size_t offset) {
  unsigned instructions = 0;
  for (std::size_t at = 0; at < offset && at + 1 < code.size(); ++instructions) {
    at += is_32bit(halfword(code, at)) ? 4U : 2U;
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
    // Sized once and not grown until clear(), because lookup() keeps pointers to the slots.
    if (region.blocks.empty()) {
      region.blocks.resize(region.code.bytes.size() / 2);
    }
    BlockInfo& slot = region.blocks[offset / 2];
    // A fresh slot has size 0, which mismatches any real block. Decoding again replaces the slot
    // in place, while its old literals and divides stay in the pools, unreferenced, until clear().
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
    BlockInfo info = decode_thumb_block(code, address, &literals_, &divides_);
    // The reported size goes back in even when the code was cut at the region's end; with the cut
    // size, find() would see a mismatch and decode again on each call.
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
  // These entries point into the slots just destroyed and have to go with them; references handed
  // out by lookup() end here too.
  recent_ = {};
  literals_.clear();
  divides_.clear();
}

}  // namespace quarvel::sim
