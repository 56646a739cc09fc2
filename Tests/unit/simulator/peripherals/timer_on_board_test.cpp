// TIM2 on the whole board, driven by a probe program: PWM on PA5 (TIM2_CH1, AF1) shows on the
// LED's edges at the timer's instants, the update interrupt comes at the timer's period, and the
// accelerations, on or off, change none of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "benches/core_program.h"
#include "benches/test_images.h"
#include "board/board.h"

namespace quarvel::sim {
namespace {

constexpr Picoseconds kCycle = kPicosPerSecond / 16'000'000;  // the reset clock, HSI
constexpr Picoseconds kStep = 16 * kCycle;                    // PSC 15: 1 MHz
constexpr Picoseconds kPeriod = 1000 * kStep;                 // ARR 999: 1 ms
constexpr Picoseconds kHigh = 250 * kStep;                    // CCR1 250

// PA5 in AF1, TIM2 in PWM mode 1 with CCR1 preload, loaded by UG (whose UIF is cleared before
// UIE is set: the NVIC would keep it pending), the update interrupt, ARR preload; the handler
// clears UIF and counts its entries at 0x20000000. The main loop is a delay loop (a counting loop)
// and a wait for the next count (a polling loop), so both accelerations apply.
constexpr const char* kPwmProgram = R"(
reset:
  ldr r0, =0x40023800
  ldr r1, [r0, #0x30]
  orr r1, r1, #1
  str r1, [r0, #0x30]
  ldr r1, [r0, #0x40]
  orr r1, r1, #1
  str r1, [r0, #0x40]
  ldr r0, =0x40020000
  ldr r1, [r0]
  bic r1, r1, #0xC00
  orr r1, r1, #0x800
  str r1, [r0]
  ldr r1, [r0, #0x20]
  bic r1, r1, #0xF00000
  orr r1, r1, #0x100000
  str r1, [r0, #0x20]
  ldr r0, =0x40000000
  movs r1, #15
  str r1, [r0, #0x28]
  movw r1, #999
  str r1, [r0, #0x2C]
  movs r1, #250
  str r1, [r0, #0x34]
  movs r1, #0x68
  str r1, [r0, #0x18]
  movs r1, #1
  str r1, [r0, #0x20]
  str r1, [r0, #0x14]
  movs r1, #0
  str r1, [r0, #0x10]
  movs r1, #1
  str r1, [r0, #0x0C]
  ldr r2, =0xE000E100
  movs r3, #1
  lsls r3, r3, #28
  str r3, [r2]
  movs r1, #0x81
  str r1, [r0]
  ldr r2, =0x20000000
main:
  movw r5, #3000
1:
  subs r5, r5, #1
  bne 1b
  ldr r6, [r2]
2:
  ldr r7, [r2]
  cmp r7, r6
  beq 2b
  b main
irq28:
  ldr r0, =0x40000000
  movs r1, #0
  str r1, [r0, #0x10]
  ldr r2, =0x20000000
  ldr r3, [r2]
  adds r3, r3, #1
  str r3, [r2]
  bx lr
)";

struct Observed {
  std::vector<std::pair<Picoseconds, bool>> led;
  std::vector<Picoseconds> update_entries;
  std::uint64_t instructions = 0;
  bool operator==(const Observed& other) const {
    return led == other.led && update_entries == other.update_entries &&
           instructions == other.instructions;
  }
  // How many instructions the accelerations counted or skipped: not compared.
  std::uint64_t accelerated = 0;
};

test::TempFile pwm_image() {
  return test::TempFile(
      "tim2_pwm.elf",
      test::build_elf({EM_ARM,
                       ET_EXEC,
                       {{0x08000000, 0x08000000, testing::assemble_program(kPwmProgram)}},
                       {}}));
}

Observed run_pwm_program(bool fast_forward, bool skip_counting_loops) {
  const test::TempFile file = pwm_image();
  BoardOptions options;
  options.firmware = file.path();
  options.fast_forward = fast_forward;
  options.skip_counting_loops = skip_counting_loops;
  Board board(options);
  Observed seen;
  board.add_led_listener([&seen](Picoseconds at, bool level) { seen.led.emplace_back(at, level); });
  board.add_exception_listener([&seen](const ExceptionEvent& event) {
    if (event.kind == ExceptionEvent::Kind::Entry && event.number == 16 + 28) {
      seen.update_entries.push_back(event.at);
    }
  });
  board.run_for(5 * kPicosPerMilli + kPicosPerMilli / 2);
  EXPECT_TRUE(board.firmware_errors().empty()) << board.firmware_errors().front().message;
  const BoardStats stats = board.stats();
  seen.instructions = stats.instructions;
  seen.accelerated = stats.instructions_fast_forwarded + stats.instructions_skipped;
  return seen;
}

TEST(TimerOnBoard, PwmOnPa5ShowsOnTheLedAtTheTimersInstants) {
  const Observed seen = run_pwm_program(true, true);
  // CC1E turns the output on, high (CNT 0 < CCR1), a few instructions before CEN starts the
  // counter at T: the first fall is at T + CCR1 steps, then every period rises and falls again.
  ASSERT_EQ(seen.led.size(), 12U);
  const Picoseconds start = seen.led[1].first - kHigh;
  EXPECT_LT(seen.led[0].first, start);
  EXPECT_TRUE(seen.led[0].second);
  for (std::size_t i = 1; i < seen.led.size(); ++i) {
    SCOPED_TRACE(i);
    const Picoseconds period_start = start + (i / 2) * kPeriod;
    EXPECT_EQ(seen.led[i].first, i % 2 == 0 ? period_start : period_start + kHigh);
    EXPECT_EQ(seen.led[i].second, i % 2 == 0);
  }
  // The update interrupt at each period's end, entered once the core ends the block it is in
  // and stacks its frame.
  ASSERT_EQ(seen.update_entries.size(), 5U);
  for (std::size_t i = 0; i < seen.update_entries.size(); ++i) {
    SCOPED_TRACE(i);
    const Picoseconds update = start + (i + 1) * kPeriod;
    EXPECT_GE(seen.update_entries[i], update);
    EXPECT_LT(seen.update_entries[i], update + 40 * kCycle);
  }
}

TEST(TimerOnBoard, AccelerationsChangeNothingWhileATimerRuns) {
  const Observed reference = run_pwm_program(false, false);
  for (const auto& [fast_forward, skip] : {std::pair{true, false}, {false, true}, {true, true}}) {
    SCOPED_TRACE(std::string("fast-forward ") + (fast_forward ? "on" : "off") + ", loop-skip " +
                 (skip ? "on" : "off"));
    const Observed accelerated = run_pwm_program(fast_forward, skip);
    EXPECT_GT(accelerated.accelerated, 0U);
    EXPECT_EQ(accelerated, reference);
  }
}

// The pin trace is the LED trace with the pin named, for PA5; no other pin changes here.
TEST(TimerOnBoard, PinTraceShowsTheTimerOutputAsTheLedTraceDoes) {
  const test::TempFile file = pwm_image();
  std::ostringstream led, pins;
  BoardOptions options;
  options.firmware = file.path();
  options.traces.led = &led;
  options.traces.pins = &pins;
  Board board(options);
  board.run_for(3 * kPicosPerMilli);
  std::istringstream led_lines(led.str());
  std::string expected;
  for (std::string stamp, level; led_lines >> stamp >> level;) {
    expected += stamp + " PA5 " + level + "\n";
  }
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 6);
  EXPECT_EQ(pins.str(), expected);
}

}  // namespace
}  // namespace quarvel::sim
