// Frames without any vibration replayed on the board: constant frames, at ordinary levels and
// at both ends of the sensor's range, and all-zero frames. Their zero-power bins are minus
// infinity and everything built on them NaN, printed exactly as the host's stream has them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "board_stream.h"
#include "replay_run.h"
#include "spectra_oracle.h"

namespace quarvel::test::e2e {
namespace {

using ::testing::Each;
using ::testing::Eq;

constexpr int kRecords = kLearningFrames + 2;
constexpr std::int16_t kLearningLevels[] = {1, -7, 32767, -32768, 123};

void add_constant_frame(std::vector<test::Sample>& samples, std::int16_t level) {
  test::Sample frame[test::frame_samples];
  test::generate_frame(test::constant_frame(level), frame);
  samples.insert(samples.end(), std::begin(frame), std::end(frame));
}

void add_zero_frame(std::vector<test::Sample>& samples) {
  samples.insert(samples.end(), test::frame_samples, test::Sample{0, 0, 0});
}

// Learning: five constant frames, then five all-zero frames; detection: a constant frame, a
// zero frame, a constant frame.
const Replay& flat_replay() {
  static const Replay replay = [] {
    std::vector<test::Sample> samples;
    for (const std::int16_t level : kLearningLevels) {
      add_constant_frame(samples, level);
    }
    for (int k = 0; k < 5; ++k) {
      add_zero_frame(samples);
    }
    add_constant_frame(samples, 500);
    add_zero_frame(samples);
    add_constant_frame(samples, -3);
    return replay_recording("flat", std::move(samples), kRecords);
  }();
  return replay;
}

// Bin 0 of a constant frame: the log10 of (256 x level) squared, formed in single precision.
float constant_frame_bin0(std::int16_t level) {
  const float sum = 256.0f * static_cast<float>(level);
  return static_cast<float>(std::log10(static_cast<double>(sum * sum)));
}

TEST(FlatRecording, BoardSendsTheHostStreamByteForByte) {
  const Replay& replay = flat_replay();
  EXPECT_TRUE(replay.run.errors.empty()) << replay.run.error_text();
  ASSERT_GE(replay.run.uart.size(), replay.complete_bytes);
  EXPECT_TRUE(is_prefix_of(replay.run.uart, replay.host_stream));
}

TEST(FlatRecording, ZeroPowerPrintsMinusInfinityAndNanFromThere) {
  const BoardStream fields = read_board_stream(flat_replay().run.uart);
  ASSERT_EQ(fields.error, "");
  ASSERT_EQ(fields.learning.size(), 10U);
  ASSERT_EQ(fields.detections.size(), static_cast<std::size_t>(kRecords - kLearningFrames));
  // A constant frame has power in bin 0 only; the other bins are exactly zero.
  float bin0_sum = 0.0f;
  for (std::size_t c = 0; c < std::size(kLearningLevels); ++c) {
    SCOPED_TRACE("learning record " + std::to_string(c));
    bin0_sum += constant_frame_bin0(kLearningLevels[c]);
    const std::vector<std::string>& values = fields.learning[c];
    EXPECT_EQ(values[0], printed("%.2f", bin0_sum / 10.0f));
    EXPECT_THAT(std::vector<std::string>(values.begin() + 1, values.end()), Each(Eq("-inf")));
  }
  // An all-zero frame has no power at all: minus infinity in every bin of every average.
  for (std::size_t c = std::size(kLearningLevels); c < fields.learning.size(); ++c) {
    EXPECT_THAT(fields.learning[c], Each(Eq("-inf"))) << "learning record " << c;
  }
  // The band mean is minus infinity: every reference bin, and so every score, is NaN.
  EXPECT_EQ(fields.reference_score, "nan");
  for (const DetectionTexts& record : fields.detections) {
    EXPECT_EQ(record.score, "nan");
    EXPECT_EQ(record.accuracy, "nan");
    EXPECT_THAT(std::vector<std::string>(record.values.begin() + 1, record.values.end()),
                Each(Eq("-inf")));
  }
  // The first detection cycle averages its constant frame with learning captures 2 and 3.
  EXPECT_EQ(fields.detections[0].values[0],
            printed("%.2f", (constant_frame_bin0(500) + constant_frame_bin0(kLearningLevels[1]) +
                             constant_frame_bin0(kLearningLevels[2])) /
                                3.0f));
}

}  // namespace
}  // namespace quarvel::test::e2e
