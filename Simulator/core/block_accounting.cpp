/*
 * Corrects and refines what a block is charged when it starts. The inline fast path adds a block's
 * whole cost to the timeline up front; the code here supplies the parts it cannot take from a
 * table or memo, namely flash lookups and divide operands. It also settles the instruction count
 * of a block stopped part-way, and maps an access back to its instruction's cycle. That mapping
 * relies on the start cycle, bus waits and site cursor that begin_block resets, so it holds only
 * for the block begun last.
 */
#include "core/block_accounting.h"

#include <algorithm>

#include "core/memory_map.h"
#include "core/unicorn.h"

namespace quarvel::sim {

BlockAccounting::BlockAccounting(Timeline& timeline, BlockSitesCache& sites,
                                 const MemoryMap& memory, const UnicornCore& core,
                                 DebugStops& stops)
    : timeline_(timeline),
      blocks_(memory.code_regions()),
      sites_(sites),
      memory_(memory),
      core_(core),
      stops_(stops) {}

void BlockAccounting::reset_counts(std::uint32_t stack_pointer) {
  counts_ = CoreCounts{};
  // Sampling only ever lowers this value, so it has to start at the initial SP.
  counts_.lowest_stack_pointer = stack_pointer;
}

void BlockAccounting::reset() {
  sample_sp_ = false;
  forget_blocks();
  open_.reset();
  stops_.set_block_open(false);
}

void BlockAccounting::after_exception() {
  // Only the run-on link is cut; last_block_ stays, so an access can still be located in that
  // block.
  previous_ = nullptr;
  flash_.break_sequence();
}

void BlockAccounting::sample_stack_pointer(std::int32_t dip) {
  // The negative dip wraps as unsigned: SP 0x20001000 with dip -16 gives 0x20000FF0.
  counts_.lowest_stack_pointer = std::min(
      counts_.lowest_stack_pointer, core_.reg(UC_ARM_REG_SP) + static_cast<std::uint32_t>(dip));
}

void BlockAccounting::add_bus_wait(unsigned cycles) {
  if (cycle_timing_) {
    // Kept apart from the clock so that locate can shift later accesses of this block by the waits
    // already spent.
    waits_in_block_ += cycles;
    timeline_.advance(cycles);
  }
}

Cycles BlockAccounting::flash_wait_anew(const BlockInfo& block) {
  BlockInfo::FlashMemo& memo = block.flash_memo;
  const std::uint64_t epoch = flash_.epoch();
  // Taken before fetch, because flash_wait compares the memo with the line current on arrival at
  // the block.
  const std::uint32_t current = flash_.current_line();
  const unsigned fetch = flash_.fetch(block.first_line, block.last_line);
  unsigned literals = 0;
  for (const std::uint32_t line : blocks_.literals(block)) {
    literals += flash_.read_data(line);
  }
  if (flash_.epoch() == epoch) {  // all hits
    memo = {flash_.changes(), current, static_cast<std::uint16_t>(fetch),
            static_cast<std::uint16_t>(literals)};
  }
  // Left for running_wait to add after block_began_ is set; only the fetch wait comes before the
  // first instruction.
  literal_wait_ = literals;
  return fetch;
}

// The cycles of the block's divides beyond the 2 counted for each, from their operands.
Cycles BlockAccounting::divide_wait(const BlockInfo& block) const {
  const auto value = [this](const DivideSite::Operand& operand) -> std::optional<std::uint32_t> {
    switch (operand.source) {
      case DivideSite::Source::Register:
        return core_.reg(kCoreRegisterIds[operand.value & 15U]);
      case DivideSite::Source::Constant:
        return operand.value;
      case DivideSite::Source::Unknown:
        break;
    }
    return std::nullopt;
  };
  // Runs as the block begins, so register operands are read with their values at that point; an
  // operand not known then costs the worst case.
  Cycles wait = 0;
  for (const DivideSite& site : blocks_.divides(block)) {
    const std::optional<std::uint32_t> dividend = value(site.dividend);
    const std::optional<std::uint32_t> divisor = value(site.divisor);
    wait += (dividend && divisor ? divide_cycles(*dividend, *divisor, site.is_signed)
                                 : kDivideWorstCase) -
            kDivideBest;
  }
  return wait;
}

void BlockAccounting::count_open_block(std::uint32_t pc) {
  if (!open_) {
    return;
  }
  if (pc < open_->start || pc >= open_->start + open_->block->size) {
    close_open_block();
    return;
  }
  const unsigned done =
      instructions_before(memory_.memory(open_->start, open_->block->size), pc - open_->start);
  // Adds only what ran since the last stop: with 2 done and 4 instructions before pc, 2 more.
  counts_.instructions += done - open_->done;
  open_->done = done;
  open_->resume_at = pc;
}

void BlockAccounting::close_open_block() {
  // Needs an open block; open_ is not checked here.
  counts_.instructions += open_->block->instructions - open_->done;
  open_.reset();
  stops_.set_block_open(false);
}

void BlockAccounting::end_block_before(std::uint32_t start, const BlockInfo& block,
                                       std::uint32_t offset, Cycles at) {
  const unsigned ran = instructions_before(memory_.memory(start, block.size), offset);
  if (open_) {
    counts_.instructions += ran - open_->done;
    open_.reset();
    stops_.set_block_open(false);
  } else {
    // The whole block was counted at its start: if 4 of 10 ran, 6 are taken back.
    counts_.instructions -= block.instructions - ran;
  }
  timeline_.take_back_to(at);
}

Cycles BlockAccounting::cycle_of(std::uint32_t start, const BlockInfo& block,
                                 std::uint32_t offset) const {
  return block_began_ +
         cycles_before(memory_.memory(start, block.size), start, offset, cycle_timing_);
}

std::optional<BlockAccounting::LocatedAccess> BlockAccounting::locate(bool load,
                                                                      std::uint32_t address) {
  const BlockInfo* block = open_ ? open_->block : last_block_;
  if (block == nullptr) {
    return std::nullopt;
  }
  // Undoes begin_block's sum of address and size.
  const std::uint32_t start = open_ ? open_->start : last_block_end_ - block->size;
  const BlockSites& found = sites_.of(start, *block, cycle_timing_);
  const std::size_t only = load ? found.only_load : found.only_store;
  const std::optional<std::size_t> site =
      only != BlockSites::kNone && only >= site_cursor_
          ? only
          : locate_access(found.sites, site_cursor_, load, address,
                          [this](unsigned r) { return core_.reg(kCoreRegisterIds[r]); });
  if (!site) {
    return std::nullopt;
  }
  const AccessSite& at = found.sites[*site];
  // A 12-byte transfer at site 2 leaves the cursor at 2 for its next word; a 4-byte one moves it
  // to 3.
  site_cursor_ = *site + (at.length <= 4 ? 1U : 0U);  // a multiple transfer goes on
  return LocatedAccess{start, block, at.offset,
                       block_began_ + found.before[*site] + waits_in_block_};
}

Cycles BlockAccounting::access_cycle(bool load, std::uint32_t address) {
  const std::optional<LocatedAccess> access = locate(load, address);
  // Never later than the clock: at 120, a site at 105 gives 105, one at 130 gives 120.
  return access ? std::min(access->cycle, timeline_.now()) : timeline_.now();
}

}  // namespace quarvel::sim
