#include "cpu_block_decoder.h"

#include <algorithm>

namespace quarvel::sim {
namespace {

bool is_32bit(std::uint16_t first) { return (first & 0xF800U) >= 0xE800U; }

// Coprocessor space (LDC/STC/MCR/MRC/MCRR/MRRC/CDP and their "2" forms) with coprocessor 10
// or 11: every FPv4-SP instruction, VMRS/VMSR and the VMOV transfers included.
bool is_fp(std::uint16_t first, std::uint16_t second) {
  return (first & 0xEC00U) == 0xEC00U && (second & 0x0E00U) == 0x0A00U;
}

bool lowers_sp_16(std::uint16_t hw) {
  return (hw & 0xFE00U) == 0xB400U       // PUSH
         || (hw & 0xFF80U) == 0xB080U    // SUB SP, SP, #imm
         || (hw & 0xFF87U) == 0x4685U    // MOV SP, Rm
         || (hw & 0xFF87U) == 0x4485U;   // ADD SP, Rm
}

bool lowers_sp_32(std::uint16_t first, std::uint16_t second) {
  const bool rd_is_sp = (second & 0x0F00U) == 0x0D00U;
  const bool data_processing_imm = (first & 0xF800U) == 0xF000U && (second & 0x8000U) == 0;
  const bool data_processing_reg = (first & 0xFE00U) == 0xEA00U;
  return first == 0xE92DU                                      // STMDB SP!, {...}
         || (first == 0xF84DU && (second & 0x0F00U) == 0x0D00U)  // STR Rt, [SP, #-imm]!
         || first == 0xE96DU                                   // STRD Rt, Rt2, [SP, #-imm]!
         || (first & 0xFFBFU) == 0xED2DU                       // VSTMDB SP!, {...} (VPUSH)
         || (rd_is_sp && (data_processing_imm || data_processing_reg));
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
  if (first != 0xF3AFU) return BlockEnd::Other;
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

std::uint16_t halfword(std::span<const std::uint8_t> code, std::size_t at) {
  return static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
}

}  // namespace

BlockInfo decode_thumb_block(std::span<const std::uint8_t> code) {
  BlockInfo info;
  info.size = static_cast<std::uint16_t>(code.size());
  std::size_t at = 0;
  while (at + 1 < code.size()) {
    const std::uint16_t first = halfword(code, at);
    ++info.instructions;
    if (is_32bit(first) && at + 3 < code.size()) {
      const std::uint16_t second = halfword(code, at + 2);
      info.uses_fp = info.uses_fp || is_fp(first, second);
      info.lowers_sp = info.lowers_sp || lowers_sp_32(first, second);
      info.end = wait_hint_32(first, second);
      info.branches_to_self = at == 0 && first == 0xF7FFU && second == 0xBFFEU;  // B.W .
      at += 4;
    } else {
      info.lowers_sp = info.lowers_sp || lowers_sp_16(first);
      info.end = wait_hint_16(first);
      info.branches_to_self = at == 0 && first == 0xE7FEU;   // B .
      at += 2;
    }
  }
  if (at < code.size()) ++info.instructions;
  info.branches_to_self = info.branches_to_self && info.instructions == 1;
  return info;
}

BlockCache::BlockCache(std::vector<CodeRegion> regions) {
  regions_.reserve(regions.size());
  for (const CodeRegion& region : regions) regions_.push_back({region, {}});
}

const BlockInfo& BlockCache::find(std::uint32_t address, std::uint32_t size) {
  for (Region& region : regions_) {
    const std::uint32_t offset = address - region.code.base;
    if (address < region.code.base || offset >= region.code.bytes.size()) continue;
    if (region.blocks.empty()) region.blocks.resize(region.code.bytes.size() / 2);
    BlockInfo& slot = region.blocks[offset / 2];
    if (slot.size != size) slot = decode(address, size);
    return slot;
  }
  BlockInfo& slot = elsewhere_[address];
  if (slot.size != size) slot = decode(address, size);
  return slot;
}

BlockInfo BlockCache::decode(std::uint32_t address, std::uint32_t size) const {
  for (const Region& region : regions_) {
    const std::uint32_t offset = address - region.code.base;
    if (address < region.code.base || offset >= region.code.bytes.size()) continue;
    BlockInfo info = decode_thumb_block(region.code.bytes.subspan(offset).first(
        std::min<std::size_t>(size, region.code.bytes.size() - offset)));
    info.size = static_cast<std::uint16_t>(size);
    return info;
  }
  BlockInfo info;
  info.size = static_cast<std::uint16_t>(size);
  info.instructions = static_cast<std::uint16_t>((size + 1) / 2);
  return info;
}

void BlockCache::clear() {
  for (Region& region : regions_) region.blocks.clear();
  elsewhere_.clear();
  recent_ = {};
}

}  // namespace quarvel::sim
