// Program-counter watches: each run of a block at a watched address is reported once, with the
// instructions retired before it, and fast-forward never skips a loop turn through one.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "benches/core_program.h"

namespace quarvel::sim::testing {
namespace {

// Code starts after the 20-word vector table; `.org` places the function at a known address.
constexpr std::uint32_t kCodeBase = 0x08000050U;

struct Hit {
  std::uint64_t retired;
  Cycles cycle;
  bool operator==(const Hit&) const = default;
};

PcWatch record_into(std::vector<Hit>& hits) {
  return [&hits](std::uint64_t retired, Cycles cycle) { hits.push_back({retired, cycle}); };
}

// Three calls of a three-instruction function.
constexpr std::string_view kCalls = R"(
reset:
  movs r4, #3
1:
  bl work
  subs r4, #1
  bne 1b
  b .
.org 0x40
work:
  movs r0, #1
  adds r0, #2
  bx lr
)";
constexpr std::uint32_t kWork = kCodeBase + 0x40U;
constexpr std::uint32_t kAfterCall = kCodeBase + 6U;  // movs (2 bytes) + bl (4 bytes)

TEST(PcWatch, ReportsEachEntryAndReturnWithTheInstructionsBefore) {
  BareCore core(kCalls);
  std::vector<Hit> entries;
  std::vector<Hit> returns;
  std::vector<Hit> odd_address;
  core.cpu.pc_watches().add(kWork, record_into(entries));
  core.cpu.pc_watches().add(kAfterCall, record_into(returns));
  core.cpu.pc_watches().add(kWork | 1U, record_into(odd_address));  // Thumb bit ignored
  EXPECT_EQ(core.run().reason, StopReason::Lockup);

  // Instructions before the first entry: movs, bl; each turn: work (3), subs, bne, bl. Cycles:
  // movs 1, bl 1 + refill 1 (to a 16-bit instruction); work: movs 1, adds 1, bx lr 1 + refill 3
  // (a register target); then subs 1, bne 1 + refill 2 (to the bl, 32 bits across two words),
  // bl 1 + 1: 6 from a return to the next entry, 6 from an entry to its return.
  const std::vector<Hit> expected_entries{{2, 3}, {8, 15}, {14, 27}};
  const std::vector<Hit> expected_returns{{5, 9}, {11, 21}, {17, 33}};
  EXPECT_EQ(entries, expected_entries);
  EXPECT_EQ(returns, expected_returns);
  EXPECT_EQ(odd_address, expected_entries);
}

// STATUS reads 1 from kReadyAt on; reads are repeatable, so the poll loop can be skipped.
class StatusDevice final : public Peripheral {
 public:
  static constexpr Cycles kReadyAt = 10'001;

  explicit StatusDevice(Timeline& timeline) {
    timeline.schedule_at(kReadyAt, [this] { ready_ = true; });
  }
  std::string_view name() const override { return "STATUS"; }
  std::uint32_t read(std::uint32_t, unsigned) override { return ready_ ? 1U : 0U; }
  std::uint32_t peek(std::uint32_t, unsigned) const override { return ready_ ? 1U : 0U; }
  void reset() override {}
  void write(std::uint32_t, std::uint32_t, unsigned) override {}
  bool read_repeatable(std::uint32_t) const override { return true; }

 private:
  bool ready_ = false;
};

constexpr std::string_view kPoll = R"(
reset:
  ldr r4, =0x40010000
  b poll
.org 0x40
poll:
  ldr r1, [r4]
  cmp r1, #0
  beq poll
  b .
)";
constexpr std::uint32_t kPollHead = kCodeBase + 0x40U;

struct PollRun {
  std::vector<Hit> hits;
  std::uint64_t forwarded;
};

PollRun run_poll(bool fast_forward, bool watched) {
  BareCore core(kPoll);
  StatusDevice device(core.timeline);
  core.cpu.attach(device, BusSlot{0x40010000U, 0x400U});
  core.cpu.set_fast_forward(fast_forward);
  PollRun run{{}, 0};
  if (watched) {
    core.cpu.pc_watches().add(kPollHead, record_into(run.hits));
  }
  EXPECT_EQ(core.run(100'000).reason, StopReason::Lockup);
  run.forwarded = core.cpu.counts().fast_forwarded;
  return run;
}

TEST(PcWatch, FastForwardDoesNotSkipAWatchedLoop) {
  ASSERT_GT(run_poll(true, false).forwarded, 0U) << "the loop is one fast-forward skips";
  const PollRun plain = run_poll(false, true);
  const PollRun forwarded = run_poll(true, true);
  // The loop is first reached at cycle 4 (ldr literal 2, b 1 + refill 1) and takes 5 cycles a
  // turn (ldr 2, cmp 1, beq 1 + refill 1); the first turn that starts at or after kReadyAt reads
  // 1 and is the last.
  constexpr Cycles kFirst = 4;
  constexpr Cycles kTurn = 5;
  ASSERT_EQ(plain.hits.size(), (StatusDevice::kReadyAt - kFirst + kTurn - 1) / kTurn + 1);
  EXPECT_EQ(forwarded.hits, plain.hits);
  EXPECT_EQ(forwarded.forwarded, 0U);
}

}  // namespace
}  // namespace quarvel::sim::testing
