// Counting the turns of status-polling loops instead of running them changes nothing the
// firmware or an observer can see: the real image, run with and without it, gives the same
// bytes on every trace, the same instruction count and the same stack depth.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board_run.h"

namespace quarvel::test {
namespace {

BoardRun run(const std::vector<std::string>& faults, Picoseconds duration, bool fast_forward) {
  sim::BoardOptions options;
  options.fast_forward = fast_forward;
  for (const std::string& text : faults) {
    options.faults.push_back(fault(text));
  }
  return run_image(std::move(options), {.max_time = duration, .trace_texts = true});
}

struct Case {
  const char* name;
  std::vector<std::string> faults;
  Picoseconds duration;
  std::size_t least_uart_bytes;  // shows the run did reach what it is meant to cover
};

TEST(FastForward, RealImageTracesAreTheSameWithAndWithout) {
  const Case cases[] = {
      // Start-up and three learning records; the transmitter stalls while the third is
      // printed (bytes lost), then the bus is held busy during the next capture (timeouts).
      {"learning with uart-stall and bus-busy",
       {"uart-stall@3420ms+20ms", "bus-busy@3700ms+100ms"},
       4800 * kMs,
       4000},
      // The sensor answers no more from 1.5 s on.
      {"sensor absent", {"sensor-absent@1500ms"}, 2500 * kMs, 100},
      // Identity errors only, then the firmware's error loop.
      {"wrong identity", {"wrong-id=0x0a"}, 1500 * kMs, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BoardRun fast = run(c.faults, c.duration, true);
    const BoardRun slow = run(c.faults, c.duration, false);
    EXPECT_GE(slow.traces.uart.size(), c.least_uart_bytes);
    EXPECT_EQ(fast.traces.uart, slow.traces.uart);
    EXPECT_EQ(fast.traces.i2c, slow.traces.i2c);
    EXPECT_EQ(fast.traces.led, slow.traces.led);
    EXPECT_EQ(fast.traces.exceptions, slow.traces.exceptions);
    EXPECT_EQ(fast.stats.instructions, slow.stats.instructions);
    EXPECT_EQ(fast.stats.lowest_stack_pointer, slow.stats.lowest_stack_pointer);
    EXPECT_EQ(fast.stats.virtual_time, slow.stats.virtual_time);
    EXPECT_EQ(fast.errors.size(), slow.errors.size());
    EXPECT_EQ(fast.result.reason, slow.result.reason);
    EXPECT_EQ(fast.result.pc, slow.result.pc);
    std::printf("%s: %.2f s wall without fast-forward, %.2f s with\n", c.name,
                slow.stats.wall_seconds, fast.stats.wall_seconds);
  }
}

}  // namespace
}  // namespace quarvel::test
