// Counting the turns of status-polling loops instead of running them changes nothing the
// firmware or an observer can see: the real image, run with and without it, gives the same
// bytes on every trace, the same instruction count and the same stack depth.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"

namespace quarvel::sim {
namespace {

const std::filesystem::path kImage = QUARVEL_TARGET_DIR "/quarvel.elf";

struct Traces {
  std::string uart, i2c, led, exceptions;
  RunResult result{};
  BoardStats stats{};
  std::size_t firmware_errors = 0;
};

Traces run(std::vector<std::string> faults, Picoseconds duration, bool fast_forward) {
  std::ostringstream uart, i2c, led, exceptions;
  BoardOptions options;
  options.firmware = kImage;
  options.fast_forward = fast_forward;
  options.traces = {&uart, &i2c, &led, &exceptions};
  for (const std::string& text : faults) {
    std::string error;
    options.faults.push_back(parse_fault(text, error).value());
  }
  Board board(std::move(options));
  Traces traces;
  traces.result = board.run_for(duration);
  traces.stats = board.stats();
  traces.firmware_errors = board.firmware_errors().size();
  traces.uart = uart.str();
  traces.i2c = i2c.str();
  traces.led = led.str();
  traces.exceptions = exceptions.str();
  return traces;
}

struct Case {
  const char* name;
  std::vector<std::string> faults;
  Picoseconds duration;
  std::size_t least_uart_bytes;  // shows the run did reach what it is meant to cover
};

TEST(FastForward, RealImageTracesAreTheSameWithAndWithout) {
  ASSERT_TRUE(std::filesystem::exists(kImage))
      << kImage << " is missing: build the firmware first (make firmware)";
  const Case cases[] = {
      // Start-up and three learning records; the transmitter stalls while the third is
      // printed (bytes lost), then the bus is held busy during the next capture (timeouts).
      {"learning with uart-stall and bus-busy",
       {"uart-stall@3420ms+20ms", "bus-busy@3700ms+100ms"},
       4800 * kPicosPerMilli,
       4000},
      // The sensor answers no more from 1.5 s on.
      {"sensor absent", {"sensor-absent@1500ms"}, 2500 * kPicosPerMilli, 100},
      // Identity errors only, then the firmware's error loop.
      {"wrong identity", {"wrong-id=0x0a"}, 1500 * kPicosPerMilli, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Traces fast = run(c.faults, c.duration, true);
    const Traces slow = run(c.faults, c.duration, false);
    EXPECT_GE(slow.uart.size(), c.least_uart_bytes);
    EXPECT_EQ(fast.uart, slow.uart);
    EXPECT_EQ(fast.i2c, slow.i2c);
    EXPECT_EQ(fast.led, slow.led);
    EXPECT_EQ(fast.exceptions, slow.exceptions);
    EXPECT_EQ(fast.stats.instructions, slow.stats.instructions);
    EXPECT_EQ(fast.stats.lowest_stack_pointer, slow.stats.lowest_stack_pointer);
    EXPECT_EQ(fast.stats.virtual_time, slow.stats.virtual_time);
    EXPECT_EQ(fast.firmware_errors, slow.firmware_errors);
    EXPECT_EQ(fast.result.reason, slow.result.reason);
    EXPECT_EQ(fast.result.pc, slow.result.pc);
    std::printf("%s: %.2f s wall without fast-forward, %.2f s with\n", c.name,
                slow.stats.wall_seconds, fast.stats.wall_seconds);
  }
}

}  // namespace
}  // namespace quarvel::sim
