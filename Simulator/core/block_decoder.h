// What the core needs to know about a block of Thumb code before it runs: how many instructions
// it retires (the virtual clock), whether it touches the FPU (CPACR is enforced here, because the
// engine's FPU cannot be switched off), whether it is a branch to itself (lockup detection) and
// how far it moves the stack pointer down (stack watermark), and whether it can change anything
// besides the core registers (loop fast-forward). Each block is decoded once.
#ifndef QUARVEL_SIM_CORE_BLOCK_DECODER_H
#define QUARVEL_SIM_CORE_BLOCK_DECODER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace quarvel::sim {

enum class BlockEnd : std::uint8_t { Other, Wfi, Wfe, Yield };

struct BlockInfo {
  std::uint16_t size = 0;  // bytes, as the engine reports the block; 0: not decoded yet
  std::uint16_t instructions = 0;
  bool uses_fp = false;            // holds a coprocessor 10/11 (floating-point) instruction
  bool branches_to_self = false;   // the whole block is one unconditional branch to itself
  bool sends_event = false;        // holds a SEV
  BlockEnd end = BlockEnd::Other;  // its last instruction, when that is a wait hint
  // The lowest point SP reaches in the block, in bytes below SP at its start, from the
  // instructions that move SP by a constant (push, pop, vpush, vpop, add/sub sp, #imm, ...).
  std::int32_t sp_dip = 0;
  // The block writes SP by other means (mov sp, rN, ...): SP is sampled after it instead.
  bool sp_unknown = false;
  // Holds a store (memory or device), an exclusive access, a write of a special register, a
  // barrier, a wait or event hint, or an instruction that raises an exception: running it
  // again may change something the core registers do not show.
  bool side_effects = false;
};

// Decodes `code`, the bytes of one block. A trailing half instruction counts as one.
BlockInfo decode_thumb_block(std::span<const std::uint8_t> code);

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
  BlockInfo decode(std::uint32_t address, std::uint32_t size) const;

  std::vector<Region> regions_;
  std::unordered_map<std::uint32_t, BlockInfo> elsewhere_;  // nodes: stable addresses
  std::array<Recent, kRecent> recent_{};
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_BLOCK_DECODER_H
