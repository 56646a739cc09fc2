// Heap growth as _sbrk applies it, on a region laid out like the linked image: the heap starts
// at the 8-aligned end of the static data and may reach the top of RAM minus the stack's
// reservation.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "sysmem.h"

namespace {

constexpr std::uintptr_t ram_top = 0x20018000U;
constexpr std::uintptr_t stack_reservation = 0x1400U;
constexpr std::uintptr_t heap_start = 0x20005A08U;
constexpr std::uintptr_t heap_limit = ram_top - stack_reservation;
constexpr std::ptrdiff_t heap_room = static_cast<std::ptrdiff_t>(heap_limit - heap_start);

// Heap addresses are only compared and moved, never dereferenced, so the target's own
// addresses serve on the host.
std::uint8_t* at(std::uintptr_t address) {
  return reinterpret_cast<std::uint8_t*>(address);  // NOLINT(performance-no-int-to-ptr)
}

// NOLINTNEXTLINE(performance-no-int-to-ptr)
void* const refused = reinterpret_cast<void*>(std::numeric_limits<std::uintptr_t>::max());

class HeapGrowTest : public ::testing::Test {
 protected:
  // One request against the region; errno is cleared first so that a refusal shows.
  void* request(std::ptrdiff_t incr) {
    errno = 0;
    return heap_grow(heap_end_, region_, incr);
  }

  const heap_region region_{at(heap_start), at(heap_limit)};
  std::uint8_t* heap_end_ = nullptr;
};

TEST_F(HeapGrowTest, FirstRequestOfZeroReturnsTheHeapStartAndLeavesTheEndThere) {
  EXPECT_EQ(request(0), at(heap_start));
  EXPECT_EQ(heap_end_, at(heap_start));
  EXPECT_EQ(errno, 0);
}

TEST_F(HeapGrowTest, SuccessiveRequestsHandOutAdjacentBlocks) {
  EXPECT_EQ(request(0x40), at(heap_start));
  EXPECT_EQ(request(0x18), at(heap_start + 0x40));
  EXPECT_EQ(request(0), at(heap_start + 0x58));
  EXPECT_EQ(heap_end_, at(heap_start + 0x58));
}

TEST_F(HeapGrowTest, EndExactlyAtTheLimitIsAllowedOneByteMoreIsRefusedAndLaterFitsStillSucceed) {
  ASSERT_EQ(request(heap_room - 0x10), at(heap_start));

  EXPECT_EQ(request(0x11), refused);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(heap_end_, at(heap_limit - 0x10));

  EXPECT_EQ(request(0x10), at(heap_limit - 0x10));
  EXPECT_EQ(heap_end_, at(heap_limit));
  EXPECT_EQ(errno, 0);

  EXPECT_EQ(request(1), refused);
  EXPECT_EQ(heap_end_, at(heap_limit));
}

TEST_F(HeapGrowTest, NegativeRequestGivesBackMemoryAboveTheHeapStart) {
  ASSERT_EQ(request(0x100), at(heap_start));
  EXPECT_EQ(request(-0x100), at(heap_start + 0x100));
  EXPECT_EQ(heap_end_, at(heap_start));
  EXPECT_EQ(errno, 0);
}

struct Refusal {
  const char* name;
  std::ptrdiff_t already_used;  // bytes handed out before the refused request; -1: none yet
  std::ptrdiff_t incr;
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

class HeapGrowRefusalTest : public HeapGrowTest, public ::testing::WithParamInterface<Refusal> {};

// A refused request changes nothing, whatever its size or sign, and never wraps around.
TEST_P(HeapGrowRefusalTest, LeavesTheEndUnchangedAndReportsNoMemory) {
  const Refusal& refusal = GetParam();
  std::uint8_t* expected_end = at(heap_start);
  if (refusal.already_used >= 0) {
    ASSERT_EQ(request(refusal.already_used), at(heap_start));
    expected_end = at(heap_start + static_cast<std::uintptr_t>(refusal.already_used));
  }

  EXPECT_EQ(request(refusal.incr), refused);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(heap_end_, expected_end);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HeapGrowRefusalTest,
    ::testing::Values(Refusal{"FirstRequestLargerThanTheHeap", -1, heap_room + 1},
                      Refusal{"OneBytePastTheLimit", 0x200, heap_room - 0x200 + 1},
                      Refusal{"LargestPositive", 0x200, std::numeric_limits<std::ptrdiff_t>::max()},
                      Refusal{"LargestNegative", 0x200, std::numeric_limits<std::ptrdiff_t>::min()},
                      Refusal{"ShrinkBelowTheHeapStart", 0x200, -0x201},
                      Refusal{"ShrinkOnTheFirstRequest", -1, -1}),
    [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

}  // namespace
