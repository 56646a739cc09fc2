// Counting loops: Thumb code that branches back to its own start, whose only effect
// per turn is to advance one counter (a core register, or a word, halfword or byte of memory
// addressed from registers the loop does not write) by a constant, and to write values computed
// from that counter and from values the loop does not write. Every location the loop writes
// other than the counter is written before it is read, so from the start of a turn the turns
// that follow differ only in the counter: setting it to its value n turns later and running
// that one turn leaves every register, flag and memory location as the n + 1 turns would.
//
// The loop's code runs straight from its start to the branch back that ends it, with at most
// one way out on the way (a test at the top); the engine may cut it into several blocks (at that
// test, at a page boundary), and the code of them all is analysed as one.
//
// The analysis is symbolic and knows a subset of Thumb: moves, additions and subtractions by
// constants, compares, shifts and logic (whose results it only follows as "some function of the
// counter"), single loads and stores with an immediate offset, and the branch back (B<cond> or
// B). Anything else (IT blocks, writes of SP or PC, loads relative to PC, register
// offsets, multiple transfers, flags read before the loop sets them) makes it refuse the loop.
#ifndef QUARVEL_SIM_CORE_COUNTING_LOOP_H
#define QUARVEL_SIM_CORE_COUNTING_LOOP_H

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quarvel::sim {

// The branch back's condition, on the counter's side of the compare (already swapped to the
// left): taken while it holds. Always: an unconditional branch back.
enum class LoopCondition : std::uint8_t { Always, Eq, Ne, Hs, Lo, Hi, Ls, Ge, Lt, Gt, Le };

// A memory location the loop accesses: `size` bytes at register `base` (the loop does not write
// it) plus `offset`.
struct LoopSlot {
  std::uint8_t base;
  std::uint8_t size;
  bool written;
  std::uint32_t offset;
};

// A value the loop does not change: a constant (`offset` alone), or a register or slot as the
// turn starts plus `offset`.
struct LoopInvariant {
  enum class Source : std::uint8_t { Constant, Register, Slot };
  Source source = Source::Constant;
  std::uint8_t index = 0;  // register number, or index into CountingLoop::slots
  std::uint32_t offset = 0;
};

// The counter plus `offset` must stay in [low, high], read as signed or unsigned 32 bits, for
// the turns to be the same as computed: a compare's operand must not wrap, a value kept in a
// byte or halfword must fit it.
struct LoopRange {
  std::uint32_t offset;
  bool is_signed;
  std::int64_t low;
  std::int64_t high;
};

struct CountingLoop {
  bool counter_in_memory = false;
  std::uint8_t counter = 0;           // register number, or index into slots
  bool counter_sign_extends = false;  // a byte or halfword counter's loads sign-extend
  std::uint32_t step = 0;             // added each turn (two's complement)
  LoopCondition condition = LoopCondition::Always;
  std::uint32_t compare_offset = 0;  // the branch compares the counter plus this ...
  LoopInvariant bound;               // ... with this
  bool zero_only = false;            // the flags come from an addition: only EQ and NE hold
  std::vector<LoopRange> ranges;
  std::vector<LoopSlot> slots;
};

// The loop that `code` at `address` forms when its last instruction branches back to its
// start; none when it is not a counting loop as above.
std::optional<CountingLoop> analyse_counting_loop(std::span<const std::uint8_t> code,
                                                  std::uint32_t address);

// From the start of a turn where the counter holds `counter` and the bound reads `bound`: how
// many turns in a row continue the loop with no range broken, so may be skipped before one is
// run for real. At most `most`.
std::uint64_t skippable_turns(const CountingLoop& loop, std::uint32_t counter, std::uint32_t bound,
                              std::uint64_t most);

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_COUNTING_LOOP_H
