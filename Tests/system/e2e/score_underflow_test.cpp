// A detection score so far below zero that its power of ten underflows single precision
// (below about -451.5) while the reference score stays finite: the accuracy is then exactly 0.
// Learning frames with tones on the even bins of the band give a reference deviation that is
// positive on even bins and negative on odd ones; detection frames with strong tones on the odd
// bins correlate against it.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "board_stream.h"
#include "crafted_frames.h"
#include "replay_run.h"

namespace quarvel::test::e2e {
namespace {

constexpr int kDetections = 3;
constexpr int kRecords = kLearningFrames + kDetections;

const Replay& underflow_replay() {
  static const Replay replay = [] {
    std::vector<FrameRecipe> frames;
    for (std::uint32_t k = 0; k < kLearningFrames; ++k) {
      frames.push_back({0.0, comb(50, 110, 2, 40.0), 5, 1 + k});
    }
    for (std::uint32_t k = 0; k <= kDetections; ++k) {
      frames.push_back({0.0, comb(51, 111, 2, 3000.0), 5, 40 + k});
    }
    return replay_recording("underflow", craft_frames(frames), kRecords);
  }();
  return replay;
}

TEST(ScoreUnderflow, BoardSendsTheHostStreamByteForByte) {
  const Replay& replay = underflow_replay();
  EXPECT_TRUE(replay.run.errors.empty()) << replay.run.error_text();
  ASSERT_GE(replay.run.uart.size(), replay.complete_bytes);
  EXPECT_TRUE(is_prefix_of(replay.run.uart, replay.host_stream));
}

TEST(ScoreUnderflow, ScoreBelowTheSinglePrecisionFloorGivesZeroAccuracy) {
  const BoardStream fields = read_board_stream(underflow_replay().run.uart);
  ASSERT_EQ(fields.error, "");
  ASSERT_EQ(fields.detections.size(), static_cast<std::size_t>(kDetections));
  // 10^(score/10) rounds to zero in single precision below half the smallest subnormal.
  const double floor =
      10.0 * std::log10(static_cast<double>(std::numeric_limits<float>::denorm_min()) / 2.0);
  const double overflow = 10.0 * std::log10(static_cast<double>(FLT_MAX));
  const double reference = std::stod(fields.reference_score);
  EXPECT_GT(reference, 0.0);
  EXPECT_LT(reference, overflow);
  // The third cycle averages detection frames only.
  const DetectionTexts& last = fields.detections.back();
  EXPECT_LT(std::stod(last.score), floor);
  EXPECT_EQ(last.accuracy, "0");
}

}  // namespace
}  // namespace quarvel::test::e2e
