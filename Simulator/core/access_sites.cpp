#include "core/access_sites.h"

#include <algorithm>
#include <bit>

#include "core/register_writes.h"

namespace quarvel::sim {
namespace {

// A single transfer of `length` bytes at the base plus the offset (none when post-indexed).
AccessSite single(const Instruction& insn, unsigned length, bool load) {
  AccessSite site;
  site.base = insn.rn;
  site.displacement = insn.post_indexed ? 0 : insn.imm;
  site.length = length;
  site.load = load;
  site.writes = load ? register_bit(insn.rt) : std::uint16_t{0};
  site.trap_aligned = static_cast<std::uint8_t>(length >= 2 ? std::min(length, 4U) : 1U);
  if (insn.rm != kNoRegister) {
    site.index = insn.rm;
    site.shift = insn.shift.amount;
  }
  if (insn.writeback) {
    site.writes = static_cast<std::uint16_t>(site.writes | register_bit(insn.rn));
    site.writes_back = true;
    site.writeback = static_cast<std::uint32_t>(insn.imm);
  }
  return site;
}

// A multiple transfer of `bytes` from the base, upwards (IA) or downwards (DB); `loaded` the
// core registers it loads.
AccessSite multiple(const Instruction& insn, unsigned bytes, bool load, std::uint16_t loaded) {
  AccessSite site;
  site.always_aligned = 4;
  site.trap_aligned = 4;
  site.base = insn.rn;
  site.length = bytes;
  site.displacement = insn.decrement ? -static_cast<std::int32_t>(bytes) : 0;
  site.load = load;
  site.writes = static_cast<std::uint16_t>(loaded | (insn.writeback ? register_bit(insn.rn) : 0U));
  site.writes_back = insn.writeback;
  site.writeback = insn.decrement ? 0U - bytes : bytes;
  return site;
}

// Accesses whose address must always be aligned to `alignment` (ARMv7-M A3.2.1).
AccessSite aligned(AccessSite site, unsigned alignment) {
  site.always_aligned = static_cast<std::uint8_t>(alignment);
  return site;
}

// The access `insn` makes; none for an instruction that makes none, or reads the code's own
// memory (relative to PC).
std::optional<AccessSite> site_of(const Instruction& insn) {
  if (insn.rn == kPc) {
    return std::nullopt;
  }
  const auto list_bytes = static_cast<unsigned>(std::popcount(insn.registers)) * 4U;
  switch (insn.op) {
    case Op::Load:
    case Op::LoadUnprivileged:
      return single(insn, insn.size, true);
    case Op::Store:
    case Op::StoreUnprivileged:
      return single(insn, insn.size, false);
    case Op::LoadDual: {
      AccessSite site = aligned(single(insn, 8, true), 4);
      site.writes = static_cast<std::uint16_t>(site.writes | register_bit(insn.rt2));
      return site;
    }
    case Op::StoreDual:
      return aligned(single(insn, 8, false), 4);
    case Op::LoadMultiple:
      return multiple(insn, list_bytes, true, insn.registers);
    case Op::StoreMultiple:
      return multiple(insn, list_bytes, false, 0);
    case Op::LoadExclusive:
      return aligned(single(insn, insn.size, true), insn.size);
    case Op::StoreExclusive: {
      AccessSite site = aligned(single(insn, insn.size, false), insn.size);
      site.writes = register_bit(insn.rd);  // the status
      return site;
    }
    case Op::TableBranch:  // loads no register (rt is none), as VLDR and VSTR
      return single(insn, insn.size, true);
    case Op::VLdr:
    case Op::VStr:
      return aligned(single(insn, insn.size, insn.op == Op::VLdr), 4);
    case Op::VLdm:
    case Op::VStm:
      return multiple(insn, static_cast<unsigned>(insn.imm), insn.op == Op::VLdm, 0);
    default:
      return std::nullopt;
  }
}

// The instructions whose core register writes the start values take as the decoder gives them
// (the 16-bit miscellaneous ones, 32-bit data processing, the loads that make no access, the
// FPU's); after any other the start values forget registers_named_as_written's superset.
bool writes_known(const Instruction& insn) {
  if (insn.length == 2) {
    switch (insn.op) {
      case Op::Add:  // ADD/SUB SP, SP, #imm7
      case Op::Sub:
        return insn.rd == kSp && insn.rm == kNoRegister;
      case Op::Sxth:
      case Op::Sxtb:
      case Op::Uxth:
      case Op::Uxtb:
      case Op::Rev:
      case Op::Rev16:
      case Op::Revsh:
      case Op::Cbz:
      case Op::Cbnz:
      case Op::Cps:
      case Op::Bkpt:
      case Op::It:
      case Op::Nop:
      case Op::Yield:
      case Op::Wfe:
      case Op::Wfi:
      case Op::Sev:
      case Op::Hint:
        return true;
      default:
        return false;
    }
  }
  return insn.fp || is_data_processing(insn.op) || insn.op == Op::Load || insn.op == Op::Preload;
}

// The core registers an instruction may write: exactly for an access, or as writes_known says.
std::uint16_t core_registers_written(const Instruction& insn,
                                     const std::optional<AccessSite>& site) {
  if (site) {
    return site->writes;
  }
  return writes_known(insn) ? registers_written(insn) : registers_named_as_written(insn);
}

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

// Each instruction of `code` with its access, if it makes one, and the values of the registers
// before it in terms of those at the block's start (`visit` sees them before the instruction).
template <typename Visit>
void each_with_start_values(std::span<const std::uint8_t> code, std::uint32_t address,
                            const LiteralReader& literal, Visit visit) {
  StartValues values(literal);
  ItState it;
  for_each_instruction(code, [&](std::size_t at, const Instruction& insn) {
    const auto offset = static_cast<std::uint32_t>(at);
    const bool conditional = it.inside();
    const std::optional<AccessSite> site = site_of(insn);
    const StartValue base = site ? values[site->base] : StartValue::unknown();
    visit(offset, insn, conditional, site, values);
    values.step(insn, conditional, address + offset, core_registers_written(insn, site));
    if (site && site->writes_back && !conditional) {
      values.set(site->base, base.plus(site->writeback));
    }
    it.advance(insn);
  });
}

}  // namespace

std::vector<AccessSite> access_sites(std::span<const std::uint8_t> code, std::uint32_t address,
                                     const LiteralReader& literal) {
  std::vector<AccessSite> sites;
  each_with_start_values(
      code, address, literal,
      [&](std::uint32_t offset, const Instruction&, bool conditional,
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
  each_with_start_values(code, address, literal,
                         [&](std::uint32_t offset, const Instruction& insn, bool conditional,
                             const std::optional<AccessSite>&, const StartValues& values) {
                           if (insn.op == Op::Sdiv || insn.op == Op::Udiv) {
                             divides.push_back({offset, insn.rm, values[insn.rm], conditional});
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
    const std::uint16_t address_registers =
        static_cast<std::uint16_t>(register_bit(site.base) | register_bit(site.index));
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
