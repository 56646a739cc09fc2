// Instructions per second of the core on tight loops: figures, not a pass/fail. Run with
//   simulator_core_tests --gtest_also_run_disabled_tests --gtest_filter='*CoreSpeed*'
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "benches/core_program.h"

namespace quarvel::sim::testing {
namespace {

struct Loop {
  const char* name;
  const char* body;
};

constexpr Loop kLoops[] = {
    {"two-instruction branch loop", "reset:\n  adds r0, #1\n  b reset\n"},
    // The firmware's pacing loop: a volatile counter on the stack, as the compiler emits it.
    {"pacing loop (volatile counter)", R"(
reset:
  sub sp, #8
  ldr r2, =0x7FFFFFFF
1:
  ldr r3, [sp, #4]
  lsls r3, r3, #8
  str r3, [sp]
  ldr r3, [sp, #4]
  adds r3, #1
  str r3, [sp, #4]
  ldr r3, [sp, #4]
  cmp r3, r2
  ble 1b
)"},
    {"status-register poll (SysTick CTRL)", R"(
reset:
  ldr r0, =0xE000E010
1:
  ldr r1, [r0]
  tst r1, #0x10000
  beq 1b
  b 1b
)"},
};

TEST(CoreSpeed, DISABLED_TightLoops) {
  constexpr Cycles kInstructions = 200'000'000;
  for (const Loop& loop : kLoops) {
    BareCore core(loop.body);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(core.run(kInstructions).reason, StopReason::TimeLimit);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(core.cpu.counts().instructions, kInstructions);
    std::printf("%-40s %7.1f million instructions per second\n", loop.name,
                static_cast<double>(core.cpu.counts().instructions) / seconds / 1e6);
  }
}

}  // namespace
}  // namespace quarvel::sim::testing
