// Acknowledge faults of the sensor: a register byte not acknowledged fails the read, whose
// destination keeps its old bytes, and the frame goes on; a value not acknowledged touches only
// writes, so the configuration write at start-up fails unnoticed and the reads that follow it
// are unaffected.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bus_samples.h"
#include "recording_file.h"
#include "reference_stream.h"
#include "replay_run.h"
#include "tones_recording.h"

namespace quarvel::test::e2e {
namespace {

constexpr std::size_t kFaultFrom = 300;  // first sample read under the fault
constexpr int kRecords = 3;

// The tones recording replayed with the fault `fault_text` through its first three records of
// `host`.
BoardRun run_with(const std::string& name, const std::string& fault_text, const std::string& host) {
  const RecordingFile recording(name, tones_samples());
  sim::BoardOptions options;
  use_recording(recording, options);
  options.faults.push_back(fault(fault_text));
  return run_image(std::move(options), {10 * kSecond, bytes_through_record(host, kRecords)});
}

void expect_stream_and_frames(const BoardRun& run, const std::string& host,
                              const std::vector<test::Sample>& expected) {
  EXPECT_TRUE(run.errors.empty()) << run.error_text();
  ASSERT_GE(run.uart.size(), bytes_through_record(host, kRecords));
  EXPECT_TRUE(is_prefix_of(run.uart, host));
  EXPECT_EQ(sample_deviation(samples_from_bus(run), expected), "");
  EXPECT_EQ(led_deviation(run.led, std::size_t{kRecords} * test::frame_samples), "");
}

TEST(NackFaults, RegisterNotAcknowledgedMidFrameKeepsTheOldBytesAndFramesComplete) {
  const std::vector<test::Sample> recording = tones_samples();
  std::vector<test::Sample> expected(recording.begin(), recording.begin() + kFaultFrom);
  expected.resize(recording.size(), recording[kFaultFrom - 1]);
  const std::string host = test::reference_stream(expected, 0);
  const BoardRun run = run_with("nack-register", "nack-register@sample:300", host);
  expect_stream_and_frames(run, host, expected);

  // Every read from the fault on ends after the register byte, none delivers a byte.
  const std::size_t first_failed = 2 + kReadsPerSample * kFaultFrom;
  ASSERT_GT(run.i2c.size(), first_failed + kReadsPerFrame);
  EXPECT_TRUE(completed_read(run.i2c[first_failed - 1].notation).has_value());
  for (std::size_t i = first_failed; i < run.i2c.size(); ++i) {
    ASSERT_FALSE(completed_read(run.i2c[i].notation).has_value())
        << "transaction " << i << ": " << run.i2c[i].notation;
  }
}

TEST(NackFaults, ValueNotAcknowledgedMidRunLeavesTheReadsAlone) {
  const std::vector<test::Sample> recording = tones_samples();
  const std::string host = test::reference_stream(recording, 0);
  const BoardRun run = run_with("nack-value-mid", "nack-value@sample:300", host);
  expect_stream_and_frames(run, host, recording);
}

TEST(NackFaults, ConfigurationWriteNotAcknowledgedGoesUnnoticed) {
  const std::vector<test::Sample> recording = tones_samples();
  const std::string host = test::reference_stream(recording, 0);
  const BoardRun run = run_with("nack-value-start", "nack-value", host);
  ASSERT_GE(run.i2c.size(), 2U);
  EXPECT_EQ(run.i2c[0].notation, kIdentityRead);
  EXPECT_EQ(run.i2c[1].notation, "S D4 A 10 A 50 NA P");
  EXPECT_EQ(run.uart.substr(0, 17), "Hello World !!!\r\n");
  expect_stream_and_frames(run, host, recording);
}

}  // namespace
}  // namespace quarvel::test::e2e
