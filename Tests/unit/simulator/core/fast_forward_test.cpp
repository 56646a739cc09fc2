// Fast-forward of polling loops: a loop that only polls repeatable device registers, with the
// same registers at every turn, is counted instead of run, and a run with it is the same as one
// without (time, instructions, device accesses and their cycles, exceptions, memory). Loops
// that store, read a register with a read side effect, count, or change FP registers run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "benches/core_program.h"
#include "core/block_decoder.h"

namespace quarvel::sim::testing {
namespace {

// STATUS (offset 0) reads 1 from kReadyAt on (a timeline event); DATA (offset 4) counts its
// reads, a read side effect; writes are logged with their cycle and that count. Before
// kReadyAt, an event every `tick` cycles (none when 0) flips `ticking` of STATUS: bit 0 of a
// register the loops do not read, or bit 1 of STATUS, which they read but do not test.
class StatusDevice final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x40010000U;
  static constexpr Cycles kReadyAt = 200'001;

  explicit StatusDevice(Timeline& timeline, Cycles tick = 0, std::uint32_t ticking = 0)
      : timeline_(timeline), tick_(tick), ticking_(ticking) {
    timeline.schedule_at(kReadyAt, [this] { ready_ = true; });
    if (tick_ != 0) {
      schedule_tick();
    }
  }
  std::string_view name() const override { return "STATUS"; }
  std::uint32_t read(std::uint32_t offset, unsigned) override {
    if (offset == 4) {
      return ++data_reads_ & 0U;
    }
    return (ready_ ? 1U : 0U) | (offset == 0 ? ticks_ & ticking_ : 0U);
  }
  void write(std::uint32_t offset, std::uint32_t value, unsigned) override {
    writes.push_back({offset, value, timeline_.now(), data_reads_});
  }
  std::uint32_t peek(std::uint32_t offset, unsigned) const override {
    return offset == 0 ? (ready_ ? 1U : 0U) | (ticks_ & ticking_) : 0U;
  }
  void reset() override {}
  bool read_repeatable(std::uint32_t offset) const override { return offset == 0; }

  struct Write {
    std::uint32_t offset;
    std::uint32_t value;
    Cycles at;
    std::uint32_t data_reads;  // DATA reads before this write
    bool operator==(const Write&) const = default;
  };
  std::vector<Write> writes;

 private:
  void schedule_tick() {
    next_tick_ += tick_;
    timeline_.schedule_at(next_tick_, [this] {
      ticks_ ^= 2U;
      if (next_tick_ + tick_ < kReadyAt) {
        schedule_tick();
      }
    });
  }

  Timeline& timeline_;
  Cycles tick_;
  std::uint32_t ticking_;
  Cycles next_tick_ = 0;
  std::uint32_t ticks_ = 0;
  bool ready_ = false;
  std::uint32_t data_reads_ = 0;
};

struct Outcome {
  RunOutcome outcome;
  Cycles now;
  std::uint64_t instructions;
  std::uint64_t forwarded;
  std::uint64_t blocks;
  std::uint32_t lowest_sp;
  std::uint32_t tick;  // the word at 0x20000000
  std::vector<StatusDevice::Write> writes;
  std::vector<std::string> exceptions;
};

Outcome run(const std::string& body, bool fast_forward, Cycles tick = 0,
            std::uint32_t ticking = 0) {
  BareCore core(body);
  StatusDevice device(core.timeline, tick, ticking);
  core.cpu.attach(device, BusSlot{StatusDevice::kBase, 0x400U});
  core.cpu.set_fast_forward(fast_forward);
  Outcome result{core.run(600'000), 0, 0, 0, 0, 0, 0, {}, {}};
  result.now = core.timeline.now();
  result.instructions = core.cpu.counts().instructions;
  result.forwarded = core.cpu.counts().fast_forwarded;
  result.blocks = core.cpu.counts().blocks;
  result.lowest_sp = core.cpu.counts().lowest_stack_pointer;
  result.tick = core.word(0x20000000U);
  result.writes = device.writes;
  for (const ExceptionEvent& e : core.events) {
    result.exceptions.push_back(std::to_string(static_cast<int>(e.kind)) + " " +
                                std::to_string(e.number) + " " + std::to_string(e.pc) + " " +
                                std::to_string(e.at));
  }
  return result;
}

constexpr const char* kEnableFpu = R"(
  ldr r2, =0xE000ED88
  ldr r3, [r2]
  orr r3, r3, #0xF00000
  str r3, [r2]
  dsb
  isb
  vmov.f32 s1, #1.0
)";

// SysTick every 1000 cycles; its handler counts ticks at 0x20000000.
constexpr const char* kSysTick = R"(
  ldr r0, =0xE000E010
  ldr r1, =999
  str r1, [r0, #4]
  movs r1, #7
  str r1, [r0]
)";

constexpr const char* kTickHandler = R"(
get_tick:
  ldr r0, =0x20000000
  ldr r0, [r0]
  bx lr
systick:
  ldr r0, =0x20000000
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  bx lr
)";

// A HAL-style wait: poll STATUS, give up after `timeout` ticks.
std::string tick_wait(int timeout) {
  return std::string("reset:\n") + kSysTick + R"(
  ldr r4, =0x40010000
  bl get_tick
  mov r5, r0
1:
  bl get_tick
  ldr r1, [r4]
  lsls r1, r1, #31
  bne 2f
  subs r0, r0, r5
  cmp r0, #)" +
         std::to_string(timeout) +
         R"(
  bcc 1b
2:
  str r0, [r4, #8]
  b .
)" + kTickHandler;
}

// A poll of STATUS with `extra` inside the loop, then a write to the device.
std::string status_poll(const std::string& setup, const std::string& extra) {
  return "reset:\n" + setup + "  ldr r0, =0x40010000\n  sub sp, #8\n1:\n" + extra +
         "  ldr r1, [r0]\n  lsls r1, r1, #31\n  beq 1b\n  str r2, [r0, #8]\n  b .\n";
}

struct Case {
  const char* name;
  std::string body;
  bool forwarded;
};

TEST(FastForward, RunIsTheSameWithAndWithoutAndOnlyPurePollingIsCounted) {
  const Case cases[] = {
      {"bare status poll", status_poll("", ""), true},
      {"poll with SysTick ticks in RAM, ready first", tick_wait(250), true},
      {"poll with SysTick ticks in RAM, timeout first", tick_wait(150), true},
      {"FP register written with the same value", status_poll(kEnableFpu, "  vmov s0, r1\n"), true},
      {"read with a side effect", status_poll("", "  ldr r3, [r0, #4]\n"), false},
      {"store in the loop", status_poll("", "  str r1, [sp]\n"), false},
      {"device write in the loop", status_poll("", "  str r1, [r0, #8]\n"), false},
      {"counter in the loop", status_poll("", "  adds r2, #1\n"), false},
      {"counter in a high register", status_poll("", "  add.w r9, r9, #1\n"), false},
      {"counter in LR", status_poll("", "  add.w lr, lr, #1\n"), false},
      {"counter in the loop's third block",
       "reset:\n  ldr r0, =0x40010000\n1:\n  ldr r1, [r0]\n  lsls r1, r1, #31\n  bne 3f\n"
       "  b 2f\n2:\n  add.w r9, r9, #1\n  b 1b\n3:\n  str r2, [r0, #8]\n  b .\n",
       false},
      {"flags change", status_poll("  movs r6, #0\n", "  cmp r6, #0\n  mvns r6, r6\n"), false},
      {"FP register changes", status_poll(kEnableFpu, "  vadd.f32 s0, s0, s1\n"), false},
      {"SysTick CTRL read (clears COUNTFLAG)",
       status_poll(std::string(kSysTick) + "  movs r1, #5\n  str r1, [r0]\n  mov r3, r0\n",
                   "  ldr r2, [r3]\n"),
       false},
      {"interrupt pending but masked",
       status_poll("  cpsid i\n  ldr r3, =0xE000ED04\n  ldr r1, =0x04000000\n  str r1, [r3]\n", ""),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome fast = run(c.body, true);
    const Outcome slow = run(c.body, false);
    EXPECT_EQ(slow.forwarded, 0U);
    EXPECT_EQ(fast.forwarded > 0, c.forwarded) << fast.forwarded;
    EXPECT_EQ(fast.outcome.reason, slow.outcome.reason);
    EXPECT_EQ(fast.outcome.pc, slow.outcome.pc);
    EXPECT_EQ(fast.now, slow.now);
    EXPECT_EQ(fast.instructions, slow.instructions);
    EXPECT_EQ(fast.lowest_sp, slow.lowest_sp);
    EXPECT_EQ(fast.tick, slow.tick);
    EXPECT_EQ(fast.writes, slow.writes);
    EXPECT_EQ(fast.exceptions, slow.exceptions);
    ASSERT_FALSE(slow.writes.empty());  // the loop did end
  }
}

// An event that changes nothing a proven loop reads leaves it proven: the turn the event falls
// in is the only one run. One that changes a register it reads (a bit it does not test) has it
// proven anew. Either way the run is the one without fast-forward.
TEST(FastForward, ProvenLoopStaysProvenAcrossEventsThatChangeNothingItReads) {
  constexpr Cycles kTick = 997;
  constexpr std::uint64_t kTicks = StatusDevice::kReadyAt / kTick;
  // A loop of three blocks, STATUS read in the last and short one: an event is mostly seen
  // before it, by the turn it falls in.
  const std::string body = "reset:\n  ldr r0, =0x40010000\n1:\n  b 2f\n2:\n" +
                           repeated("  nop\n", 16) +
                           "  b 3f\n3:\n  ldr r1, [r0]\n  lsls r1, r1, #31\n  beq 1b\n"
                           "  str r2, [r0, #8]\n  b .\n";
  const Outcome quiet = run(body, true);
  struct Ticking {
    const char* name;
    std::uint32_t ticking;
    std::uint64_t most_blocks_per_tick;
  };
  // A turn of three blocks: about one and a third turns a tick when the loop stays proven (the
  // turn the event falls in, and a proof turn when the event came after the read), two and more
  // when it is proven anew.
  for (const Ticking& c : {Ticking{"unread register", 0U, 4}, Ticking{"untested bit", 2U, 7}}) {
    SCOPED_TRACE(c.name);
    const Outcome fast = run(body, true, kTick, c.ticking);
    const Outcome slow = run(body, false, kTick, c.ticking);
    EXPECT_EQ(fast.now, slow.now);
    EXPECT_EQ(fast.instructions, slow.instructions);
    EXPECT_EQ(fast.writes, slow.writes);
    EXPECT_GT(fast.blocks, quiet.blocks);
    EXPECT_LE(fast.blocks, quiet.blocks + kTicks * c.most_blocks_per_tick);
  }
}

TEST(FastForward, DecoderMarksEveryInstructionThatCanChangeMoreThanRegisters) {
  const struct {
    const char* code;
    bool side_effects;
  } cases[] = {
      {"str r1, [r0]", true},
      {"strb r1, [r0, r2]", true},
      {"strh r1, [r0, #2]", true},
      {"str r1, [sp, #4]", true},
      {"stm r0!, {r1, r2}", true},
      {"push {r4, lr}", true},
      {"str.w r1, [r0, #-4]", true},
      {"strd r1, r2, [r0]", true},
      {"strex r3, r1, [r0]", true},
      {"ldrex r1, [r0]", true},
      {"stmdb sp!, {r4-r6}", true},
      {"vstr s0, [r0]", true},
      {"vpush {s0}", true},
      {"msr primask, r0", true},
      {"cpsid i", true},
      {"svc #0", true},
      {"bkpt #0", true},
      {"dmb", true},
      {"wfi", true},
      {"sev", true},
      {"ldr r1, [r0]", false},
      {"ldrb r1, [r0, r2]", false},
      {"ldr.w r1, [r0, #-4]", false},
      {"ldm r0, {r1, r2}", false},
      {"pop {r4, pc}", false},
      {"ldrd r1, r2, [r0]", false},
      {"tbb [r0, r1]", false},
      {"vldr s0, [r0]", false},
      {"vadd.f32 s0, s0, s1", false},
      {"mrs r0, primask", false},
      {"nop", false},
      {"cmp r0, #1", false},
      {"bl .", false},
      {"lsls r1, r1, #31", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::vector<std::uint8_t> code = assemble_code(c.code);
    EXPECT_EQ(decode_thumb_block(code).side_effects, c.side_effects);
  }
}

// At the head's next visit only the registers the loop may have written are read again: the
// decoder's mask must hold every register an instruction can write.
TEST(FastForward, DecoderMarksEveryRegisterAnInstructionMayWrite) {
  const struct {
    const char* code;
    std::uint16_t written;  // at least these
  } cases[] = {
      {"adds r2, #1", 1U << 2},
      {"add.w r9, r9, #1", 1U << 9},
      {"mov r8, r1", 1U << 8},
      {"ldr r3, [r0, #4]", 1U << 3},
      {"ldr r3, [r0], #4", 1U << 3 | 1U << 0},
      {"ldm r0!, {r1, r2}", 1U << 0 | 1U << 1 | 1U << 2},
      {"pop {r4, r5, pc}", 1U << 4 | 1U << 5 | 1U << 13},
      {"ldrd r4, r5, [r0]", 1U << 4 | 1U << 5},
      {"umull r2, r3, r0, r1", 1U << 2 | 1U << 3},
      {"bl .", 1U << 14},
      {"blx r3", 1U << 14},
      {"sub sp, #8", 1U << 13},
      {"vmov r2, r3, d0", 1U << 2 | 1U << 3},
      {"mrs r6, primask", 1U << 6},
      {"uxtb r7, r1", 1U << 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::vector<std::uint8_t> code = assemble_code(c.code);
    const std::uint16_t written = decode_thumb_block(code).registers_written;
    EXPECT_EQ(written & c.written, c.written) << std::hex << written;
  }
}

}  // namespace
}  // namespace quarvel::sim::testing
