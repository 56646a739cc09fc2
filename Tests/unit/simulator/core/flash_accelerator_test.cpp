// The flash read path on its own: what fetches and data reads cost in wait states as the
// settings, the prefetch buffer and the two caches (first in, first out) say.
#include <gtest/gtest.h>

#include "core/flash_accelerator.h"

namespace quarvel::sim {
namespace {

constexpr unsigned kLatency = 3;

FlashAccelerator configured(bool prefetch, bool instruction_cache, bool data_cache) {
  FlashAccelerator flash;
  flash.configure({.latency = kLatency,
                   .prefetch = prefetch,
                   .instruction_cache = instruction_cache,
                   .data_cache = data_cache});
  return flash;
}

TEST(CycleTimingFlashAccelerator, SequentialLinesWaitOnlyWithoutPrefetch) {
  FlashAccelerator plain = configured(false, false, false);
  FlashAccelerator prefetching = configured(true, false, false);
  // A jump to lines 10-12: each line read in turn without prefetch, only the first with it.
  EXPECT_EQ(plain.fetch(10, 12), 3 * kLatency);
  EXPECT_EQ(prefetching.fetch(10, 12), kLatency);
  // Going on in line 12 (being executed) and then into 13 (the next one).
  EXPECT_EQ(plain.fetch(12, 13), kLatency);
  EXPECT_EQ(prefetching.fetch(12, 13), 0U);
  // An exception or a stop: the next fetch is a jump, even to the next line.
  prefetching.break_sequence();
  EXPECT_EQ(prefetching.fetch(14, 14), kLatency);
}

TEST(CycleTimingFlashAccelerator, InstructionCacheHoldsLinesUntilReset) {
  FlashAccelerator flash = configured(false, true, false);
  EXPECT_EQ(flash.fetch(20, 21), 2 * kLatency);
  flash.break_sequence();
  EXPECT_EQ(flash.fetch(20, 21), 0U);
  EXPECT_EQ(flash.misses(), 2U);
  flash.reset_instruction_cache();
  flash.break_sequence();
  EXPECT_EQ(flash.fetch(20, 21), 2 * kLatency);
  EXPECT_EQ(flash.misses(), 4U);
}

// 64 lines: the 65th distinct line pushes out the first one taken in.
TEST(CycleTimingFlashAccelerator, InstructionCacheKeeps64Lines) {
  FlashAccelerator flash = configured(false, true, false);
  for (std::uint32_t line = 0; line < FlashAccelerator::kInstructionLines; ++line) {
    flash.break_sequence();
    ASSERT_EQ(flash.fetch(2 * line, 2 * line), kLatency);  // not in sequence
  }
  flash.break_sequence();
  EXPECT_EQ(flash.fetch(0, 0), 0U);
  flash.break_sequence();
  EXPECT_EQ(flash.fetch(1000, 1000), kLatency);  // replaces line 0
  flash.break_sequence();
  EXPECT_EQ(flash.fetch(2, 2), 0U);
  flash.break_sequence();
  EXPECT_EQ(flash.fetch(0, 0), kLatency);
}

// 8 lines, replaced first in first out: a line read again is still the next to go (a least
// recently used cache would keep it).
TEST(CycleTimingFlashAccelerator, DataCacheReplacesFirstInFirstOut) {
  FlashAccelerator flash = configured(false, false, true);
  for (std::uint32_t line = 0; line < FlashAccelerator::kDataLines; ++line) {
    ASSERT_EQ(flash.read_data(line), kLatency);
  }
  EXPECT_EQ(flash.read_data(0), 0U);
  EXPECT_EQ(flash.read_data(8), kLatency);  // replaces line 0, though just read
  EXPECT_EQ(flash.read_data(1), 0U);
  EXPECT_EQ(flash.read_data(0), kLatency);  // replaces line 1
  EXPECT_EQ(flash.read_data(1), kLatency);
}

TEST(CycleTimingFlashAccelerator, CachesAreSeparate) {
  FlashAccelerator flash = configured(false, true, true);
  EXPECT_EQ(flash.fetch(5, 5), kLatency);
  EXPECT_EQ(flash.read_data(5), kLatency);  // the instruction cache's line is not data
  EXPECT_EQ(flash.read_data(5), 0U);
  flash.reset_data_cache();
  EXPECT_EQ(flash.read_data(5), kLatency);
  flash.break_sequence();
  EXPECT_EQ(flash.fetch(5, 5), 0U);
}

// What a block's memo of its wait states relies on: since a change count, its lines stayed in
// their caches and the settings stayed. Other lines coming and going do not matter.
TEST(CycleTimingFlashAccelerator, KeptSinceTellsWhetherLinesLeftTheirCaches) {
  FlashAccelerator flash = configured(false, true, true);
  const std::uint32_t literal[] = {500};
  flash.fetch(0, 1);
  flash.read_data(500);
  const std::uint64_t since = flash.changes();
  EXPECT_TRUE(flash.kept_since(since, 0, 1, literal));
  for (std::uint32_t line = 100; line < 162; ++line) {  // fills the 64 ways, evicts nothing
    flash.break_sequence();
    flash.fetch(line, line);
  }
  EXPECT_TRUE(flash.kept_since(since, 0, 1, literal)) << "a line kept evicts nothing yet";
  flash.break_sequence();
  flash.fetch(162, 162);  // the oldest, line 0, makes room
  EXPECT_FALSE(flash.kept_since(since, 0, 1, literal));
  EXPECT_TRUE(flash.kept_since(since, 1, 1, literal));
  for (std::uint32_t line = 600; line < 608; ++line) {  // the data cache's 8 ways turn over
    flash.read_data(line);
  }
  EXPECT_FALSE(flash.kept_since(since, 1, 1, literal));
  const std::uint64_t later = flash.changes();
  EXPECT_TRUE(flash.kept_since(later, 1, 1, {}));
  flash.configure({.latency = kLatency + 1, .prefetch = false, .instruction_cache = true});
  EXPECT_FALSE(flash.kept_since(later, 1, 1, {})) << "the settings changed";
}

TEST(CycleTimingFlashAccelerator, ResetEmptiesTheCachesAndClearsTheSettings) {
  FlashAccelerator flash = configured(true, true, true);
  flash.fetch(7, 7);
  flash.read_data(7);
  flash.reset();
  EXPECT_EQ(flash.settings(), FlashAccelerator::Settings{});
  flash.configure({.latency = kLatency, .instruction_cache = true, .data_cache = true});
  EXPECT_EQ(flash.fetch(7, 7), kLatency);
  EXPECT_EQ(flash.read_data(7), kLatency);
}

}  // namespace
}  // namespace quarvel::sim
