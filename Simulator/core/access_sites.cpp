#include "core/access_sites.h"

#include <bit>

namespace quarvel::sim {
namespace {

constexpr unsigned kSp = 13;
constexpr unsigned kPc = 15;

std::uint16_t bit(unsigned reg) {
  return static_cast<std::uint16_t>(1U << reg);
}

std::uint32_t field(std::uint32_t value, unsigned low, unsigned width) {
  return (value >> low) & ((1U << width) - 1U);
}

// A multiple transfer of `count` words from `base`, upwards (IA) or downwards (DB).
AccessSite multiple(unsigned base, unsigned count, bool upwards, bool load, bool writeback,
                    std::uint16_t loaded) {
  AccessSite site;
  site.base = static_cast<std::uint8_t>(base);
  site.length = 4 * count;
  site.displacement = upwards ? 0 : -static_cast<std::int32_t>(site.length);
  site.load = load;
  site.writes = static_cast<std::uint16_t>((load ? loaded : 0U) | (writeback ? bit(base) : 0U));
  return site;
}

AccessSite single(unsigned base, std::int32_t displacement, unsigned length, bool load,
                  unsigned rt) {
  AccessSite site;
  site.base = static_cast<std::uint8_t>(base);
  site.displacement = displacement;
  site.length = length;
  site.load = load;
  site.writes = load ? bit(rt) : 0U;
  return site;
}

std::optional<AccessSite> decode16(std::uint16_t hw) {
  const unsigned rt = field(hw, 0, 3);
  const unsigned rn = field(hw, 3, 3);
  const bool load = (hw & 0x0800U) != 0;
  switch (hw >> 12) {
    case 0x5: {  // register offset
      static constexpr unsigned kLength[8] = {4, 2, 1, 1, 4, 2, 1, 2};
      const unsigned op = field(hw, 9, 3);
      AccessSite site = single(rn, 0, kLength[op], op >= 3, rt);
      site.index = static_cast<std::uint8_t>(field(hw, 6, 3));
      return site;
    }
    case 0x6:
      return single(rn, static_cast<std::int32_t>(field(hw, 6, 5) * 4), 4, load, rt);
    case 0x7:
      return single(rn, static_cast<std::int32_t>(field(hw, 6, 5)), 1, load, rt);
    case 0x8:
      return single(rn, static_cast<std::int32_t>(field(hw, 6, 5) * 2), 2, load, rt);
    case 0x9:
      return single(kSp, static_cast<std::int32_t>(field(hw, 0, 8) * 4), 4, load, field(hw, 8, 3));
    case 0xB:
      if ((hw & 0x0600U) == 0x0400U) {  // PUSH (STMDB SP!) and POP (LDMIA SP!)
        const std::uint16_t list = static_cast<std::uint16_t>(
            field(hw, 0, 8) | ((hw & 0x0100U) != 0 ? bit(load ? kPc : 14) : 0U));
        return multiple(kSp, std::popcount(list), load, load, true, list);
      }
      return std::nullopt;
    case 0xC: {
      const auto list = static_cast<std::uint16_t>(field(hw, 0, 8));
      const unsigned base = field(hw, 8, 3);
      const bool writeback = !load || (list & bit(base)) == 0;
      return multiple(base, std::popcount(list), true, load, writeback, list);
    }
    default:
      return std::nullopt;
  }
}

// LDM/STM, LDRD/STRD, the exclusives and TBB/TBH (0xE8xx, 0xE9xx).
std::optional<AccessSite> decode_multiple_or_dual(std::uint16_t hw1, std::uint16_t hw2) {
  const unsigned rn = field(hw1, 0, 4);
  const bool load = (hw1 & 0x0010U) != 0;
  const bool writeback = (hw1 & 0x0020U) != 0;
  if ((hw1 & 0x0040U) == 0) {  // LDM/STM IA or DB
    const unsigned op = field(hw1, 7, 2);
    if (op != 1 && op != 2) {
      return std::nullopt;  // SRS/RFE: not on this core
    }
    return multiple(rn, std::popcount(hw2), op == 1, load, writeback, hw2);
  }
  const bool pre = (hw1 & 0x0100U) != 0;
  const bool up = (hw1 & 0x0080U) != 0;
  if (pre || writeback) {  // LDRD/STRD (immediate)
    if (rn == kPc) {
      return std::nullopt;
    }
    const auto offset = static_cast<std::int32_t>(field(hw2, 0, 8) * 4);
    AccessSite site = single(rn, pre ? (up ? offset : -offset) : 0, 8, load, 0);
    site.writes = static_cast<std::uint16_t>(
        (load ? bit(field(hw2, 12, 4)) | bit(field(hw2, 8, 4)) : 0U) | (writeback ? bit(rn) : 0U));
    return site;
  }
  if (!up) {  // LDREX/STREX
    const unsigned rd = load ? field(hw2, 12, 4) : field(hw2, 8, 4);
    AccessSite site = single(rn, static_cast<std::int32_t>(field(hw2, 0, 8) * 4), 4, load, rd);
    site.writes = bit(load ? field(hw2, 12, 4) : field(hw2, 0, 4));
    return site;
  }
  const unsigned op = field(hw2, 4, 4);
  if (load && (op == 0 || op == 1)) {  // TBB, TBH
    if (rn == kPc) {
      return std::nullopt;
    }
    AccessSite site = single(rn, 0, op == 0 ? 1U : 2U, true, kPc);
    site.index = static_cast<std::uint8_t>(field(hw2, 0, 4));
    site.shift = static_cast<std::uint8_t>(op);
    site.writes = 0;
    return site;
  }
  if (op == 4 || op == 5) {  // LDREXB/H, STREXB/H
    AccessSite site = single(rn, 0, op == 4 ? 1U : 2U, load, field(hw2, 12, 4));
    site.writes = bit(load ? field(hw2, 12, 4) : field(hw2, 0, 4));
    return site;
  }
  return std::nullopt;
}

// LDR/STR of a byte, halfword or word (0xF8xx, 0xF9xx).
std::optional<AccessSite> decode_single(std::uint16_t hw1, std::uint16_t hw2) {
  const unsigned rn = field(hw1, 0, 4);
  const unsigned rt = field(hw2, 12, 4);
  const bool load = (hw1 & 0x0010U) != 0;
  const unsigned size = field(hw1, 5, 2);
  if (size == 3 || rn == kPc || (!load && (hw1 & 0x0100U) != 0)) {
    return std::nullopt;  // literal loads, undefined forms
  }
  if (load && rt == kPc && size != 2) {
    return std::nullopt;  // PLD, PLI: hints, no access
  }
  const unsigned length = 1U << size;
  if ((hw1 & 0x0080U) != 0) {  // imm12
    return single(rn, static_cast<std::int32_t>(field(hw2, 0, 12)), length, load, rt);
  }
  if ((hw2 & 0x0800U) == 0) {  // register offset
    if (field(hw2, 6, 6) != 0) {
      return std::nullopt;
    }
    AccessSite site = single(rn, 0, length, load, rt);
    site.index = static_cast<std::uint8_t>(field(hw2, 0, 4));
    site.shift = static_cast<std::uint8_t>(field(hw2, 4, 2));
    return site;
  }
  const bool pre = (hw2 & 0x0400U) != 0;  // imm8: pre- or post-indexed, unprivileged
  const bool up = (hw2 & 0x0200U) != 0;
  const bool writeback = (hw2 & 0x0100U) != 0;
  const auto offset = static_cast<std::int32_t>(field(hw2, 0, 8));
  AccessSite site = single(rn, pre ? (up ? offset : -offset) : 0, length, load, rt);
  if (writeback) {
    site.writes = static_cast<std::uint16_t>(site.writes | bit(rn));
  }
  return site;
}

// VLDR/VSTR, VLDM/VSTM, VPUSH/VPOP (0xEC00-0xEDFF with coprocessor 10 or 11).
std::optional<AccessSite> decode_floating(std::uint16_t hw1, std::uint16_t hw2) {
  const unsigned rn = field(hw1, 0, 4);
  const bool load = (hw1 & 0x0010U) != 0;
  const bool pre = (hw1 & 0x0100U) != 0;
  const bool up = (hw1 & 0x0080U) != 0;
  const bool writeback = (hw1 & 0x0020U) != 0;
  if ((hw2 & 0x0E00U) != 0x0A00U || rn == kPc || (!pre && !up && !writeback)) {
    return std::nullopt;  // another coprocessor, a literal, or a register transfer (VMOV)
  }
  const bool is_double = (hw2 & 0x0100U) != 0;
  if (pre && !writeback) {  // VLDR, VSTR
    const auto offset = static_cast<std::int32_t>(field(hw2, 0, 8) * 4);
    AccessSite site = single(rn, up ? offset : -offset, is_double ? 8U : 4U, load, 0);
    site.writes = 0;
    return site;
  }
  AccessSite site = multiple(rn, field(hw2, 0, 8), up, load, writeback, 0);
  return site;
}

std::optional<AccessSite> decode32(std::uint16_t hw1, std::uint16_t hw2) {
  switch (hw1 >> 9) {
    case 0x74:  // 0xE8xx, 0xE9xx
      return decode_multiple_or_dual(hw1, hw2);
    case 0x76:  // 0xECxx, 0xEDxx
      return decode_floating(hw1, hw2);
    case 0x7C:  // 0xF8xx, 0xF9xx
      return decode_single(hw1, hw2);
    default:
      return std::nullopt;
  }
}

bool wide(std::uint16_t hw) {
  return (hw >> 11) >= 0x1D;
}

}  // namespace

std::vector<AccessSite> access_sites(std::span<const std::uint8_t> code) {
  std::vector<AccessSite> sites;
  std::size_t at = 0;
  while (at + 2 <= code.size()) {
    const auto hw1 = static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
    std::optional<AccessSite> site;
    std::size_t length = 2;
    if (wide(hw1)) {
      if (at + 4 > code.size()) {
        break;
      }
      const auto hw2 = static_cast<std::uint16_t>(code[at + 2] | (code[at + 3] << 8));
      site = decode32(hw1, hw2);
      length = 4;
    } else {
      site = decode16(hw1);
    }
    if (site) {
      site->offset = static_cast<std::uint32_t>(at);
      sites.push_back(*site);
    }
    at += length;
  }
  return sites;
}

std::optional<std::size_t> locate_access(std::span<const AccessSite> sites, std::size_t from,
                                         bool load, std::uint32_t address,
                                         const RegisterReader& reg) {
  std::size_t of_kind = 0;  // sites of the access's kind left; when one, it made the access
  std::size_t first = sites.size();
  for (std::size_t i = from; i < sites.size() && of_kind < 2; ++i) {
    if (sites[i].load == load) {
      first = of_kind++ == 0 ? i : first;
    }
  }
  if (of_kind == 1) {
    return first;
  }
  std::optional<std::size_t> found;
  for (std::size_t i = from; i < sites.size(); ++i) {
    const AccessSite& site = sites[i];
    if (site.load != load) {
      continue;
    }
    std::uint32_t start = reg(site.base) + static_cast<std::uint32_t>(site.displacement);
    if (site.index != AccessSite::kNoIndex) {
      start += reg(site.index) << site.shift;
    }
    if (address - start >= site.length) {
      continue;
    }
    const std::uint16_t address_registers = static_cast<std::uint16_t>(
        bit(site.base) | (site.index != AccessSite::kNoIndex ? bit(site.index) : 0U));
    if ((site.writes & address_registers) == 0) {
      return i;
    }
    if (!found) {
      found = i;  // its address registers may have changed since: a later site may be it
    }
  }
  return found;
}

}  // namespace quarvel::sim
