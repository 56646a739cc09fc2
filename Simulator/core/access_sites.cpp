#include "core/access_sites.h"

#include <algorithm>
#include <bit>

#include "core/register_writes.h"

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
  site.always_aligned = 4;
  site.trap_aligned = 4;
  site.base = static_cast<std::uint8_t>(base);
  site.length = 4 * count;
  site.displacement = upwards ? 0 : -static_cast<std::int32_t>(site.length);
  site.load = load;
  site.writes = static_cast<std::uint16_t>((load ? loaded : 0U) | (writeback ? bit(base) : 0U));
  site.writes_back = writeback;
  site.writeback = upwards ? site.length : 0U - site.length;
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
  site.trap_aligned = static_cast<std::uint8_t>(length >= 2 ? std::min(length, 4U) : 1U);
  return site;
}

// Accesses whose address must always be aligned to `alignment` (ARMv7-M A3.2.1).
AccessSite aligned(AccessSite site, unsigned alignment) {
  site.always_aligned = static_cast<std::uint8_t>(alignment);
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
    AccessSite site = aligned(single(rn, pre ? (up ? offset : -offset) : 0, 8, load, 0), 4);
    site.writes = static_cast<std::uint16_t>(
        (load ? bit(field(hw2, 12, 4)) | bit(field(hw2, 8, 4)) : 0U) | (writeback ? bit(rn) : 0U));
    site.writes_back = writeback;
    site.writeback = static_cast<std::uint32_t>(up ? offset : -offset);
    return site;
  }
  if (!up) {  // LDREX/STREX
    const unsigned rd = load ? field(hw2, 12, 4) : field(hw2, 8, 4);
    AccessSite site =
        aligned(single(rn, static_cast<std::int32_t>(field(hw2, 0, 8) * 4), 4, load, rd), 4);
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
    AccessSite site =
        aligned(single(rn, 0, op == 4 ? 1U : 2U, load, field(hw2, 12, 4)), op == 4 ? 1U : 2U);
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
    site.writes_back = true;
    site.writeback = static_cast<std::uint32_t>(up ? offset : -offset);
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
    AccessSite site = aligned(single(rn, up ? offset : -offset, is_double ? 8U : 4U, load, 0), 4);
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

namespace {

// Calls visit(offset, hw1, hw2, wide, conditional) for each whole instruction of `code`, hw2 0 for
// a 16-bit one; `conditional`: inside an IT block.
template <typename Visit>
void each_instruction(std::span<const std::uint8_t> code, Visit visit) {
  unsigned conditional = 0;  // instructions left in the current IT block
  std::size_t at = 0;
  while (at + 2 <= code.size()) {
    const auto hw1 = static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
    const bool is_wide = wide(hw1);
    if (is_wide && at + 4 > code.size()) {
      return;
    }
    const auto hw2 =
        is_wide ? static_cast<std::uint16_t>(code[at + 2] | (code[at + 3] << 8)) : std::uint16_t{0};
    visit(static_cast<std::uint32_t>(at), hw1, hw2, is_wide, conditional != 0);
    const bool it = (hw1 & 0xFF00U) == 0xBF00U && (hw1 & 0x000FU) != 0;
    conditional = it ? 4U - static_cast<unsigned>(std::countr_zero(hw1 & 0xFU))
                     : (conditional > 0 ? conditional - 1 : 0);
    at += is_wide ? 4 : 2;
  }
}

// The core registers an instruction may write: exactly for an access and the FPU's instructions,
// else the superset of register_writes.h.
std::uint16_t core_registers_written(std::uint16_t hw1, std::uint16_t hw2, bool is_wide,
                                     const std::optional<AccessSite>& site) {
  if (site) {
    return site->writes;
  }
  if (!is_wide && (hw1 >> 12) == 0xB) {  // miscellaneous 16-bit instructions
    switch (hw1 & 0x0F00U) {
      case 0x0000U:  // ADD/SUB SP, #imm
        return bit(kSp);
      case 0x0200U:  // SXTH, SXTB, UXTH, UXTB
      case 0x0A00U:  // REV, REV16, REVSH
        return bit(hw1 & 7U);
      default:  // CBZ, CBNZ, CPS, BKPT, IT and hints (PUSH and POP are accesses)
        return 0;
    }
  }
  if (!is_wide) {
    return registers_written_16(hw1);
  }
  // Data processing with an immediate, or with a shifted register: Rd only (15: a compare).
  const bool immediate = (hw1 & 0xF800U) == 0xF000U && (hw2 & 0x8000U) == 0;
  const bool shifted = (hw1 & 0xFE00U) == 0xEA00U;
  if (immediate || shifted) {
    const unsigned rd = (hw2 >> 8) & 15U;
    return rd == kPc ? std::uint16_t{0} : bit(rd);
  }
  if ((hw1 & 0xFF00U) == 0xFA00U) {  // shifts by a register, extends, CLZ, RBIT, REV: Rd
    return bit((hw2 >> 8) & 15U);
  }
  if ((hw1 & 0xFE00U) == 0xF800U) {  // a load that is no access here: a literal (Rt) or PLD
    return (hw2 >> 12) == kPc ? std::uint16_t{0} : bit(hw2 >> 12);
  }
  if ((hw1 & 0xFF00U) == 0xFB00U) {  // multiplies and divides: Rd, or RdLo and RdHi
    const bool divide = (hw1 & 0xFFD0U) == 0xFB90U;
    const bool long_form = (hw1 & 0xFF80U) == 0xFB80U && !divide;
    return static_cast<std::uint16_t>(bit((hw2 >> 8) & 15U) | (long_form ? bit(hw2 >> 12) : 0U));
  }
  const bool coprocessor = (hw2 & 0x0E00U) == 0x0A00U;  // coprocessor 10 or 11: the FPU
  if (coprocessor && (hw1 & 0xEF00U) == 0xEE00U) {
    // Data processing writes no core register; VMOV to a core register and VMRS write Rt.
    const bool to_core = (hw2 & 0x0010U) != 0 && (hw1 & 0x0010U) != 0;
    return to_core && (hw2 >> 12) != kPc ? bit(hw2 >> 12) : std::uint16_t{0};
  }
  if (coprocessor && (hw1 & 0xEFE0U) == 0xEC40U) {  // VMOV of two core registers
    return (hw1 & 0x0010U) != 0 ? static_cast<std::uint16_t>(bit(hw2 >> 12) | bit(hw1 & 15U))
                                : std::uint16_t{0};
  }
  if (coprocessor && (hw1 & 0xEE00U) == 0xEC00U) {
    return 0;  // a literal VLDR: FP registers only
  }
  return registers_written_32(hw1, hw2);
}

}  // namespace

// The site's address in terms of the registers at the block's start.
StartValue start_address(const AccessSite& site, const StartValues& values) {
  StartValue address = values[site.base].plus(static_cast<std::uint32_t>(site.displacement));
  if (site.index == AccessSite::kNoIndex) {
    return address;
  }
  const StartValue& index = values[site.index];
  if (site.shift == 0) {
    return address.plus(index);
  }
  const bool constant = index.known && index.terms[0] == StartValue::kNone;
  return constant ? address.plus(index.constant << site.shift) : StartValue::unknown();
}

namespace {

// Each instruction of `code` with its access, if it makes one, and the values of the registers
// before it in terms of those at the block's start (`visit` sees them before the instruction).
template <typename Visit>
void each_with_start_values(std::span<const std::uint8_t> code, std::uint32_t address,
                            const LiteralReader& literal, Visit visit) {
  StartValues values(literal);
  each_instruction(code, [&](std::uint32_t offset, std::uint16_t hw1, std::uint16_t hw2,
                             bool is_wide, bool conditional) {
    const std::optional<AccessSite> site = is_wide ? decode32(hw1, hw2) : decode16(hw1);
    const StartValue base = site ? values[site->base] : StartValue::unknown();
    visit(offset, hw1, hw2, is_wide, conditional, site, values);
    values.step(hw1, hw2, is_wide, conditional, address + offset,
                core_registers_written(hw1, hw2, is_wide, site));
    if (site && site->writes_back && !conditional) {
      values.set(site->base, base.plus(site->writeback));
    }
  });
}

}  // namespace

std::vector<AccessSite> access_sites(std::span<const std::uint8_t> code, std::uint32_t address,
                                     const LiteralReader& literal) {
  std::vector<AccessSite> sites;
  each_with_start_values(
      code, address, literal,
      [&](std::uint32_t offset, std::uint16_t, std::uint16_t, bool, bool conditional,
          std::optional<AccessSite> site, const StartValues& values) {
        if (site) {
          site->offset = offset;
          site->conditional = conditional;
          site->start_address = start_address(*site, values);
          site->known_at_start = site->start_address.known;
          const StartValue& at = site->start_address;
          const bool sp_or_constant = at.terms[1] == StartValue::kNone &&
                                      (at.terms[0] == StartValue::kNone || at.terms[0] == kSp);
          site->statically_aligned = site->known_at_start && sp_or_constant && at.constant % 4 == 0;
          sites.push_back(*site);
        }
      });
  return sites;
}

std::vector<DivideAt> divides_in(std::span<const std::uint8_t> code, std::uint32_t address,
                                 const LiteralReader& literal) {
  std::vector<DivideAt> divides;
  each_with_start_values(
      code, address, literal,
      [&](std::uint32_t offset, std::uint16_t hw1, std::uint16_t hw2, bool is_wide,
          bool conditional, const std::optional<AccessSite>&, const StartValues& values) {
        const bool divide = is_wide && ((hw1 & 0xFFF0U) == 0xFB90U || (hw1 & 0xFFF0U) == 0xFBB0U) &&
                            (hw2 & 0xF0F0U) == 0xF0F0U;
        if (divide) {
          divides.push_back({offset, field(hw2, 0, 4), values[field(hw2, 0, 4)], conditional});
        }
      });
  return divides;
}

std::uint32_t site_address(const AccessSite& site, const RegisterReader& reg) {
  std::uint32_t start = reg(site.base) + static_cast<std::uint32_t>(site.displacement);
  if (site.index != AccessSite::kNoIndex) {
    start += reg(site.index) << site.shift;
  }
  return start;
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
    if (address - site_address(site, reg) >= site.length) {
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
