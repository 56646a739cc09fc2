#include "board/board.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "benches/test_images.h"
#include "debug/inspection.h"

namespace quarvel::sim {
namespace {

using ::testing::HasSubstr;

constexpr Picoseconds kMs = kPicosPerMilli;

// A board running one of the test images, with every trace kept in memory.
struct Bench {
  explicit Bench(const test::ElfSpec& spec, std::vector<std::string> faults = {},
                 std::vector<Picoseconds> presses = {})
      : file("image.elf", test::build_elf(spec)), board(options(std::move(faults), presses)) {}

  BoardOptions options(std::vector<std::string> faults, std::vector<Picoseconds> presses) {
    BoardOptions o;
    o.firmware = file.path();
    o.traces = {&uart, &i2c, &led, &exceptions};
    o.button_presses = std::move(presses);
    for (const std::string& text : faults) {
      std::string error;
      o.faults.push_back(parse_fault(text, error).value());
    }
    return o;
  }
  std::string traces() const {
    return uart.str() + "|" + i2c.str() + "|" + led.str() + "|" + exceptions.str();
  }

  std::ostringstream uart, i2c, led, exceptions;
  test::TempFile file;
  Board board;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

double stamp_ms(const std::string& line) {
  return std::stod(line.substr(0, line.find(' ')));
}

// The characters the blink image sends, in order.
std::string blink_text(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i)
    text += static_cast<char>('0' + i % 64);
  return text;
}

TEST(Board, RunsTheBlinkImageWithItsTimingAndTraces) {
  Bench bench(test::blink_image());
  const RunResult result = bench.board.run_for(20 * kMs);
  EXPECT_EQ(result.reason, StopReason::TimeLimit);
  EXPECT_GE(result.at, 20 * kMs);
  EXPECT_THAT(result.where, testing::AnyOf("idle", "tick", "tick+0x2", "idle+0x2")) << result.where;
  EXPECT_TRUE(bench.board.firmware_errors().empty())
      << bench.board.firmware_errors().front().message;

  // SysTick every millisecond from the reset clock; each tick toggles the LED.
  const auto edges = lines(bench.led.str());
  ASSERT_GE(edges.size(), 19U);
  ASSERT_LE(edges.size(), 20U);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    SCOPED_TRACE(edges[i]);
    EXPECT_NEAR(stamp_ms(edges[i]), 1.0 + static_cast<double>(i), 0.01);
    EXPECT_EQ(edges[i].back(), i % 2 == 0 ? '1' : '0');
  }
  // One character per tick: each takes 87 us at 115200 baud, so the last is still on the wire
  // only if the run stopped within that time of its tick.
  const std::string uart = bench.uart.str();
  EXPECT_GE(uart.size() + 1, edges.size());
  EXPECT_EQ(uart, blink_text(uart.size()));
  // Every tick is one SysTick entry and return.
  const auto exceptions = lines(bench.exceptions.str());
  ASSERT_EQ(exceptions.size(), 2 * edges.size());
  EXPECT_THAT(exceptions[0], testing::EndsWith(" entry 15 SysTick"));
  EXPECT_THAT(exceptions[1], testing::EndsWith(" return 15 SysTick"));
  EXPECT_TRUE(bench.i2c.str().empty());

  const BoardStats stats = bench.board.stats();
  EXPECT_EQ(stats.virtual_time, result.at);
  EXPECT_EQ(stats.led_edges, edges.size());
  EXPECT_EQ(stats.uart_bytes, uart.size());
  EXPECT_EQ(stats.i2c_transactions, 0U);
  EXPECT_EQ(stats.firmware_errors, 0U);
  EXPECT_GT(stats.instructions, 20 * 16'000U / 2);  // the core idles in a two-instruction loop
  EXPECT_LE(stats.instructions, 20 * 16'000U + 16'000U);
  EXPECT_LT(stats.lowest_stack_pointer, 0x20018000U);  // the tick's exception frame
  EXPECT_GE(stats.lowest_stack_pointer, 0x20018000U - 0x68U);
}

TEST(Board, SameImageAndOptionsGiveIdenticalTracesHoweverTheRunIsCut) {
  Bench whole(test::blink_image(), {"uart-stall@4ms+3ms"});
  Bench pieces(test::blink_image(), {"uart-stall@4ms+3ms"});
  whole.board.run_for(30 * kMs);
  pieces.board.run_for(7 * kMs + 1);
  pieces.board.run_for(3 * kMs);
  pieces.board.run_until(30 * kMs);
  EXPECT_FALSE(whole.led.str().empty());
  EXPECT_FALSE(whole.exceptions.str().empty());
  EXPECT_EQ(whole.traces(), pieces.traces());
  EXPECT_EQ(whole.board.stats().instructions, pieces.board.stats().instructions);
}

TEST(Board, StalledTransmitterSendsNothingUntilTheStallEnds) {
  Bench bench(test::blink_image(), {"uart-stall@5ms+5ms"});
  std::vector<Picoseconds> arrivals;
  bench.board.add_uart_listener([&](std::uint8_t) { arrivals.push_back(bench.board.now()); });
  bench.board.run_for(20 * kMs);

  ASSERT_FALSE(arrivals.empty());
  for (const Picoseconds at : arrivals) {
    EXPECT_FALSE(at > 5 * kMs + 100 * kPicosPerMicro && at < 10 * kMs) << at;
  }
  // Ticks during the stall find the transmitter full and skip their character; none is lost.
  const std::string uart = bench.uart.str();
  EXPECT_EQ(uart, blink_text(uart.size()));
  EXPECT_LE(uart.size() + 4, bench.board.stats().led_edges);
  EXPECT_GE(uart.size() + 6, bench.board.stats().led_edges);
}

TEST(Board, ButtonPressSetsTheExtiPendingFlagAndNothingElse) {
  Bench bench(test::button_image(), {}, {5 * kMs});
  const Inspection inspect(bench.board);
  bench.board.run_until(4 * kMs);
  EXPECT_FALSE(inspect.exti_pending(13));
  bench.board.run_until(6 * kMs);
  EXPECT_TRUE(inspect.exti_pending(13));
  bench.board.run_until(200 * kMs);  // released at 105 ms: a rising edge, not enabled
  EXPECT_TRUE(inspect.exti_pending(13));
  EXPECT_THAT(bench.exceptions.str(), testing::Not(HasSubstr("IRQ")));
  EXPECT_THAT(bench.exceptions.str(), HasSubstr("entry 15 SysTick"));
  EXPECT_TRUE(bench.board.firmware_errors().empty());
}

TEST(Board, StopsOnALockupAndSaysWhere) {
  Bench bench(test::crash_image());
  const RunResult result = bench.board.run_for(100 * kMs);
  EXPECT_EQ(result.reason, StopReason::Lockup);
  EXPECT_EQ(result.where, "fault");
  EXPECT_EQ(result.pc & ~1U, 0x08000018U);
  EXPECT_LT(result.at, kMs);
  EXPECT_FALSE(result.detail.empty());
  EXPECT_THAT(bench.exceptions.str(), HasSubstr("entry 3 HardFault"));
}

TEST(Board, AsksWhetherToGoOnBetweenSlices) {
  Bench bench(test::blink_image());
  int asked = 0;
  const RunResult result = bench.board.run_until(kPicosPerSecond, [&] { return ++asked < 3; });
  EXPECT_EQ(result.reason, StopReason::Requested);
  EXPECT_EQ(asked, 3);
  EXPECT_GE(result.at, 3 * Board::kSlice);
  EXPECT_LT(result.at, 3 * Board::kSlice + kMs);
  // Traces are flushed on return: the LED edges so far are in the stream.
  EXPECT_EQ(lines(bench.led.str()).size(), bench.board.stats().led_edges);
}

TEST(Board, RejectsOptionsItCannotRun) {
  BoardOptions missing;
  missing.firmware = "/nonexistent/quarvel.elf";
  EXPECT_THROW(Board{missing}, ElfError);

  const test::TempFile file("image.elf", test::build_elf(test::blink_image()));
  BoardOptions replay;
  replay.firmware = file.path();
  replay.sensor = SensorReplay{"/nonexistent/samples.csv"};
  try {
    Board board(replay);
    FAIL() << "a board without its recording";
  } catch (const BoardError& e) {
    EXPECT_THAT(e.what(), HasSubstr("/nonexistent/samples.csv"));
  }
}

}  // namespace
}  // namespace quarvel::sim
