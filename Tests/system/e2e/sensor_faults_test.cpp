// Sensor and bus faults in the middle of a capture: every frame still completes with what the
// bus delivered, and each failed read costs the time its kind of failure takes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bus_samples.h"
#include "recording_file.h"
#include "reference_stream.h"
#include "replay_run.h"
#include "tones_recording.h"

namespace quarvel::test::e2e {
namespace {

using ::testing::Each;
using ::testing::Eq;

// The tones recording replayed with the fault `fault_text`, run as `plan` says.
BoardRun run_with_fault(const std::string& name, const std::string& fault_text, RunPlan plan) {
  const RecordingFile recording(name, tones_samples());
  sim::BoardOptions options;
  use_recording(recording, options);
  options.faults.push_back(fault(fault_text));
  return run_image(std::move(options), plan);
}

// Time between two LED toggles, that is from one sample to the next.
Picoseconds sample_time(const BoardRun& run, std::size_t sample) {
  return run.led.at(sample).at - run.led.at(sample - 1).at;
}

// A sample with every read answered, and one read of it, on this run's bus.
struct NormalTiming {
  Picoseconds sample;
  Picoseconds read;
};

NormalTiming normal_timing(const BoardRun& run) {
  return {sample_time(run, 1), run.i2c.at(3).start - run.i2c.at(2).start};
}

// How long each of `failed` reads of `sample` took, when the others took the normal time.
Picoseconds failed_read_time(const BoardRun& run, std::size_t sample, std::size_t failed) {
  const NormalTiming normal = normal_timing(run);
  return (sample_time(run, sample) - normal.sample) / failed + normal.read;
}

TEST(SensorFaults, SensorGoneMidFrameRepeatsTheLastGoodSampleAndFramesStillComplete) {
  constexpr std::size_t kLastGood = 299;  // the sensor stops answering from sample 300 on
  const std::vector<test::Sample> recording = tones_samples();
  std::vector<test::Sample> expected(recording.begin(), recording.begin() + kLastGood + 1);
  expected.resize(recording.size(), recording[kLastGood]);
  const std::string host = test::reference_stream(expected, 0);
  // Learning records 0 to 2: frame 1 breaks off at sample 300, frame 2 is all repeats.
  const BoardRun run = run_with_fault("silent", "sensor-silent@sample:300",
                                      {10 * kSecond, bytes_through_record(host, 3)});
  EXPECT_TRUE(run.errors.empty()) << run.error_text();
  ASSERT_GE(run.uart.size(), bytes_through_record(host, 3));
  EXPECT_TRUE(is_prefix_of(run.uart, host));
  EXPECT_EQ(sample_deviation(samples_from_bus(run), expected), "");

  // From then on each read is an address that nobody acknowledges, answered at once.
  const std::size_t first_refused = 2 + kReadsPerSample * (kLastGood + 1);
  ASSERT_GT(run.i2c.size(), first_refused + kReadsPerFrame);
  const std::vector<sim::I2c::Transaction> refused(run.i2c.begin() + first_refused, run.i2c.end());
  EXPECT_THAT(refused, Each(testing::Field(&sim::I2c::Transaction::notation, Eq(kAddressRefused))));
  const NormalTiming normal = normal_timing(run);
  const std::size_t repeat = 2 * test::frame_samples + 1;  // a sample of frame 2
  EXPECT_LT(refused[1].start - refused[0].start, normal.read);
  EXPECT_LT(sample_time(run, repeat), normal.sample);
  // The LED still toggles once per sample, 256 times a frame.
  EXPECT_EQ(led_deviation(run.led, std::size_t{3} * test::frame_samples), "");
}

TEST(SensorFaults, BusHeldBusyFailsEachReadAfterAbout25MsAndTheFrameGoesOn) {
  // Held from the end of sample 19 for 200 ms: the six reads of sample 20 and the first of
  // sample 21 give up; the second read of sample 21 waits for the bus and gets it.
  constexpr std::size_t kHit = 20;
  const BoardRun run = run_with_fault("busy", "bus-busy@sample:20+200ms", {1700 * kMs});
  EXPECT_TRUE(run.errors.empty()) << run.error_text();
  const std::vector<test::Sample> recording = tones_samples();
  const std::vector<test::Sample> captured = samples_from_bus(run);
  ASSERT_GT(captured.size(), static_cast<std::size_t>(test::frame_samples));

  // Nothing is sent while the bus is busy.
  EXPECT_EQ(sample_read_deviation(run.i2c, 2, kReadsPerSample * kHit), "");
  const std::optional<RegisterRead> next =
      completed_read(run.i2c.at(2 + kReadsPerSample * kHit).notation);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->reg, 0x29);
  // Sample 20 repeats sample 19; sample 21 has the X low byte of sample 19 and the rest of
  // the reading the sensor still held, which its next reads deliver one sample late.
  std::vector<test::Sample> expected(recording.begin(), recording.begin() + kHit);
  expected.push_back(recording[kHit - 1]);
  test::Sample mixed = recording[kHit];
  mixed.x = static_cast<std::int16_t>((static_cast<std::uint16_t>(mixed.x) & 0xFF00U) |
                                      (static_cast<std::uint16_t>(recording[kHit - 1].x) & 0xFFU));
  expected.push_back(mixed);
  expected.insert(expected.end(), recording.begin() + kHit + 1, recording.end());
  EXPECT_EQ(sample_deviation(captured, expected), "");

  const Picoseconds busy = failed_read_time(run, kHit, kReadsPerSample);
  EXPECT_GE(busy, 25 * kMs);
  EXPECT_LE(busy, 26200 * kUs);
  // The frame completes and its record is what the host makes of the samples as captured.
  expected.resize(std::size_t{kLearningFrames} * test::frame_samples);
  const std::string host = test::reference_stream(expected, 0);
  ASSERT_GE(run.uart.size(), bytes_through_record(host, 1));
  EXPECT_TRUE(is_prefix_of(run.uart, host));
}

TEST(SensorFaults, ClockStretchedForeverTimesOutAfter4096MsAndLeavesTheBusBusy) {
  constexpr std::size_t kHit = 10;  // the first read of sample 10 meets the stretched clock
  const BoardRun run = run_with_fault("stretch", "clock-stretch@sample:10", {4800 * kMs});
  EXPECT_TRUE(run.errors.empty()) << run.error_text();
  // The stuck transfer never ends on the bus, and the held clock line keeps the bus busy, so
  // nothing more is sent.
  EXPECT_EQ(run.i2c.size(), 2 + kReadsPerSample * kHit);
  ASSERT_GT(run.led.size(), kHit + 2);
  const NormalTiming normal = normal_timing(run);
  const Picoseconds busy = failed_read_time(run, kHit + 1, kReadsPerSample);
  EXPECT_GE(busy, 25 * kMs);
  EXPECT_LE(busy, 26200 * kUs);
  const Picoseconds stretched = sample_time(run, kHit) - normal.sample + normal.read -
                                (kReadsPerSample - 1) * (busy - normal.read);
  EXPECT_GT(stretched, 4096 * kMs);
  EXPECT_LT(stretched, 4098 * kMs);
  // The capture goes on, one toggle per sample, and nothing is printed meanwhile.
  EXPECT_EQ(led_deviation(run.led, run.led.size()), "");
  EXPECT_EQ(run.uart, "Hello World !!!\r\n");
}

}  // namespace
}  // namespace quarvel::test::e2e
