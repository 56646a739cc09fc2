// What the core needs to know about a block of Thumb code before it runs: how many instructions
// it retires and what they cost in cycles (instruction_timing.h), whether it touches the FPU (CPACR
// is enforced here, because the engine's FPU cannot be switched off), whether it is a branch to
// itself (lockup detection) and how far it moves the stack pointer down (stack watermark), and
// whether it can change anything besides the core registers (loop fast-forward). Each block is
// decoded once.
#ifndef QUARVEL_SIM_CORE_BLOCK_DECODER_H
#define QUARVEL_SIM_CORE_BLOCK_DECODER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/flash_accelerator.h"
#include "core/instruction_timing.h"

namespace quarvel::sim {

enum class BlockEnd : std::uint8_t { Other, Wfi, Wfe, Yield };

// An SDIV or UDIV in a block, whose cycles depend on its operands: each is a register as the
// block starts (`value` its number), a constant the block moved into it, or unknown.
struct DivideSite {
  enum class Source : std::uint8_t { Register, Constant, Unknown };
  struct Operand {
    Source source;
    std::uint32_t value;
  };
  Operand dividend;
  Operand divisor;
  bool is_signed;
};

// One cache line (64 bytes), the fields the block hook reads for every block first.
struct alignas(64) BlockInfo {
  std::uint16_t size = 0;  // bytes, as the engine reports the block; 0: not decoded yet
  std::uint16_t instructions = 0;
  // Cycles at zero wait states, IT folding and load pipelining included; what depends on the
  // run (a taken branch's refill, wait states, a divide's operands) is added as it runs.
  std::uint32_t cycles = 0;
  bool uses_fp : 1 = false;           // holds a coprocessor 10/11 (floating-point) instruction
  bool branches_to_self : 1 = false;  // the whole block is one unconditional branch to itself
  bool sends_event : 1 = false;       // holds a SEV
  // The block writes SP by other means (mov sp, rN, ...): SP is sampled after it instead.
  bool sp_unknown : 1 = false;
  // Holds a store (memory or device), an exclusive access, a write of a special register, a
  // barrier, a wait or event hint, or an instruction that raises an exception: running it
  // again may change something the core registers do not show.
  bool side_effects : 1 = false;
  bool exit_always : 1 = false;      // the exit is always taken (no condition, not in an IT block)
  bool entry_straddles : 1 = false;  // starts with a 32-bit instruction across two words
  bool entry_access : 1 = false;     // the first instruction is a single load or store
  bool entry_it : 1 = false;         // the first instruction is an IT
  // Holds an access the architecture always requires aligned, not addressed from SP (LDM, STM,
  // LDRD, STRD, the exclusives, the FP transfers: access_sites.h).
  bool aligned_access : 1 = false;
  // An MRS of CONTROL comes after one of its floating-point instructions; an MSR writes CONTROL.
  bool reads_control_after_fp : 1 = false;
  bool writes_control : 1 = false;
  // The local exclusive monitor after the block: its last LDREX leaves it open, or a STREX or
  // CLREX after any LDREX in it closes it.
  bool opens_exclusive : 1 = false;
  bool closes_exclusive : 1 = false;
  BlockEnd end = BlockEnd::Other;      // its last instruction, when that is a wait hint
  BranchKind exit = BranchKind::None;  // the last instruction writes PC: refill when it is taken
  std::uint8_t entry_cycles = 0;       // the first instruction's cycles as decoded
  // Run on from a block that ends as `exit_pairing` says, its first instruction costs
  // entry_saving() cycles less (IT folding, load pipelining across the block boundary, which
  // the engine draws where it likes).
  struct Pairing {
    std::uint8_t loaded = 0xFF;  // the last instruction is a single load of this register
    bool wide = true;            // the last instruction is 32 bits
  } exit_pairing;
  std::uint16_t entry_access_uses = 0;  // the first instruction's address registers
  // The core registers (bit n: rn; r15 left out) some instruction of the block may write, a
  // superset (register_writes.h): the others leave the block as they entered it.
  std::uint16_t registers_written = 0;
  // The lowest point SP reaches in the block, in bytes below SP at its start, from the
  // instructions that move SP by a constant (push, pop, vpush, vpop, add/sub sp, #imm, ...).
  std::int32_t sp_dip = 0;
  // The flash lines its code lies on, when it is in flash (FlashAccelerator::line_of).
  static constexpr std::uint32_t kNotInFlash = 0xFFFFFFFFU;
  std::uint32_t first_line = kNotInFlash;
  std::uint32_t last_line = kNotInFlash;
  // Its SDIV and UDIV: [divide_begin, +divide_count) of the pool given to decode_thumb_block;
  // the flash lines its PC-relative literal loads read: [literal_begin, +literal_count).
  std::uint16_t divide_count = 0;
  std::uint16_t literal_count = 0;
  // The bytes of a loop starting here that is no counting loop (counting_loop.h), once found:
  // its turns need no look.
  mutable std::uint16_t refused_loop_size = 0;
  // The flash wait states of its code and literals the last time they were all hits, with the
  // change count then (FlashAccelerator::changes): the same again from the same current line
  // while its lines stay in the caches (FlashAccelerator::kept_since).
  struct FlashMemo {
    std::uint64_t changes = ~std::uint64_t{0};
    std::uint32_t current_line = 0;
    std::uint16_t fetch_wait = 0;
    std::uint16_t literal_wait = 0;
  };
  mutable FlashMemo flash_memo;
  std::uint32_t literal_begin = 0;
  std::uint32_t divide_begin = 0;
};
static_assert(sizeof(BlockInfo) == 64, "one cache line a block");

// The instructions of the Thumb code `code` that start before byte `offset`.
unsigned instructions_before(std::span<const std::uint8_t> code, std::size_t offset);

// The cycles `block` saves when it runs on from `previous` (BlockInfo::exit_pairing).
inline unsigned entry_saving(const BlockInfo& previous, const BlockInfo& block) {
  if (block.entry_it && !previous.exit_pairing.wide) {
    return block.entry_cycles;  // folded into the 16-bit instruction before
  }
  const unsigned loaded = previous.exit_pairing.loaded;
  if (block.entry_access && loaded < 16 && ((block.entry_access_uses >> loaded) & 1U) == 0) {
    return block.entry_cycles - 1U;  // pipelined with the load before
  }
  return 0;
}

// Decodes `code`, the bytes of the block at `address`, appending the flash lines its literal
// loads read to `literals` and its divides to `divides`, when given. A trailing half
// instruction counts as one.
BlockInfo decode_thumb_block(std::span<const std::uint8_t> code, std::uint32_t address = 0,
                             std::vector<std::uint32_t>* literals = nullptr,
                             std::vector<DivideSite>* divides = nullptr);

// Decoded blocks by start address. Code in the given regions is read from host memory; a block
// elsewhere (the engine faults on it before it runs) gets one instruction per halfword.
class BlockCache {
 public:
  struct CodeRegion {
    std::uint32_t base;
    std::span<const std::uint8_t> bytes;
  };
  explicit BlockCache(const std::vector<CodeRegion>& regions);

  // The block at `address`; decoded again when the engine reports another size for it (its
  // code changed; code rewritten in SRAM into a block of the same size keeps its old facts).
  // Runs before every block: a direct-mapped set of recent blocks answers first.
  const BlockInfo& lookup(std::uint32_t address, std::uint32_t size) {
    Recent& recent = recent_[(address >> 1) % kRecent];
    if (recent.info != nullptr && recent.address == address && recent.info->size == size) {
      return *recent.info;
    }
    const BlockInfo& info = find(address, size);
    recent = {address, &info};
    return info;
  }
  void clear();
  // The flash lines of `block`'s literals (BlockInfo::literal_begin).
  std::span<const std::uint32_t> literals(const BlockInfo& block) const {
    return std::span(literals_).subspan(block.literal_begin, block.literal_count);
  }
  std::span<const DivideSite> divides(const BlockInfo& block) const {
    return std::span(divides_).subspan(block.divide_begin, block.divide_count);
  }

 private:
  static constexpr std::size_t kRecent = 1024;
  struct Recent {
    std::uint32_t address = 0;
    const BlockInfo* info = nullptr;
  };
  struct Region {
    CodeRegion code;
    std::vector<BlockInfo> blocks;  // by halfword index, allocated on first use
  };
  const BlockInfo& find(std::uint32_t address, std::uint32_t size);
  BlockInfo decode(std::uint32_t address, std::uint32_t size);

  std::vector<Region> regions_;
  std::unordered_map<std::uint32_t, BlockInfo> elsewhere_;  // nodes: stable addresses
  std::array<Recent, kRecent> recent_{};
  std::vector<std::uint32_t> literals_;
  std::vector<DivideSite> divides_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_BLOCK_DECODER_H
