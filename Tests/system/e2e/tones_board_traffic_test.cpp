// What the tones run shows at the board's pins besides the numbers: the start-up sequence, the
// sensor traffic, the LED heartbeat and the stack the firmware needed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "bus_samples.h"
#include "tones_recording.h"

namespace quarvel::test::e2e {
namespace {

// Pauses between reports: a frame's capture takes about a second.
constexpr Picoseconds kCapturePause = 100 * kMs;

TEST(TonesRun, StartsWithThePauseTheIdentityReadTheConfigurationWriteAndTheGreeting) {
  const BoardRun& run = tones_replay().run;
  ASSERT_GE(run.i2c.size(), 2U);
  EXPECT_EQ(run.i2c[0].notation, kIdentityRead);
  EXPECT_EQ(run.i2c[1].notation, kConfigurationWrite);
  // Bring-up takes a few milliseconds before the 200 ms pause.
  EXPECT_GE(run.i2c[0].start, 200 * kMs);
  EXPECT_LT(run.i2c[0].start, 205 * kMs);
  // Nothing on the serial line until the sensor is configured; then the greeting.
  ASSERT_FALSE(run.uart.empty());
  EXPECT_GT(run.uart_start(0), run.i2c[1].start);
  EXPECT_EQ(run.uart.substr(0, 17), "Hello World !!!\r\n");
  ASSERT_FALSE(run.led.empty());
  EXPECT_GT(run.led.front().at, run.i2c[2].start);
}

TEST(TonesRun, EverySampleIsSixOneByteReadsInRegisterOrderAndNothingElseIsTouched) {
  const Replay& replay = tones_replay();
  const std::vector<sim::I2c::Transaction>& i2c = replay.run.i2c;
  ASSERT_GE(i2c.size(), 2 + kTonesRecords * kReadsPerFrame);
  const std::size_t reads = i2c.size() - 2;
  // The run may end in the middle of a sample of the next frame.
  EXPECT_EQ(sample_read_deviation(i2c, 2, reads - reads % kReadsPerSample), "");
  EXPECT_EQ(sample_deviation(samples_from_bus(replay.run), replay.samples), "");
}

TEST(TonesRun, EachFrameIs1536ReadsAnd256TogglesWhileNothingIsPrinted) {
  const BoardRun& run = tones_replay().run;
  // The greeting, ten learning records (the last with the reference line), the detections.
  const std::vector<TimeSpan> reports = uart_bursts(run, kCapturePause);
  ASSERT_EQ(reports.size(), static_cast<std::size_t>(1 + kTonesRecords));
  for (std::size_t frame = 0; frame + 1 < reports.size(); ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const Picoseconds from = reports[frame].end;
    const Picoseconds to = reports[frame + 1].begin;
    std::vector<Picoseconds> reads;
    for (const sim::I2c::Transaction& t : run.i2c) {
      if (t.start > from && t.start < to) {
        reads.push_back(t.start);
      }
    }
    std::vector<LedEdge> edges;
    std::copy_if(run.led.begin(), run.led.end(), std::back_inserter(edges),
                 [&](const LedEdge& e) { return e.at > from && e.at < to; });
    EXPECT_EQ(reads.size(), kReadsPerFrame);
    // The LED starts low, goes high at sample 0 and is low again after the last sample; each
    // toggle follows its sample's six reads.
    ASSERT_EQ(edges.size(), static_cast<std::size_t>(test::frame_samples));
    EXPECT_EQ(led_deviation(edges, edges.size()), "");
    for (std::size_t i = 0; i < edges.size(); ++i) {
      const auto before = std::lower_bound(reads.begin(), reads.end(), edges[i].at);
      ASSERT_EQ(static_cast<std::size_t>(before - reads.begin()), kReadsPerSample * (i + 1))
          << "toggle " << i;
    }
  }
  // While a report is sent the LED rests and the bus is quiet.
  for (const TimeSpan& report : reports) {
    EXPECT_TRUE(std::none_of(run.led.begin(), run.led.end(), [&](const LedEdge& e) {
      return e.at >= report.begin && e.at <= report.end;
    }));
    EXPECT_TRUE(std::none_of(run.i2c.begin(), run.i2c.end(), [&](const sim::I2c::Transaction& t) {
      return t.start >= report.begin && t.start <= report.end;
    }));
  }
}

TEST(TonesRun, StackStaysInsideItsReservationOverLearningAndDetection) {
  const BoardRun& run = tones_replay().run;
  const std::uint32_t top = image_symbol("_estack");
  const std::uint32_t reservation = image_symbol("_Min_Stack_Size");
  const std::uint32_t lowest = run.stats.lowest_stack_pointer;
  EXPECT_LT(lowest, top);
  EXPECT_GE(lowest, top - reservation)
      << "the stack needed " << top - lowest << " bytes of " << reservation << " reserved";
}

// The float formatting takes its working memory from the heap on first use and reuses it: the
// heap has grown past _end, and never up to the stack's reservation.
TEST(TonesRun, HeapStaysBelowItsLimitOverLearningAndDetection) {
  const BoardRun& run = tones_replay().run;
  const std::uint32_t limit = image_symbol("_estack") - image_symbol("_Min_Stack_Size");
  EXPECT_GT(run.heap_end, image_symbol("_end"));
  EXPECT_LE(run.heap_end, limit) << "heap end " << run.heap_end << ", limit " << limit;
}

}  // namespace
}  // namespace quarvel::test::e2e
