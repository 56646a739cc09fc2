// A reference score beyond single precision's reach: learning frames whose band alternates
// between strong tones and bare noise give a reference score above 10 log10(FLT_MAX), so that
// 10^(score/10) overflows to infinity. Detection frames at both ends of the sensor's range
// (a clipped comb on the other bins) and frames like the learning ones take the score below and
// above that level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "board_stream.h"
#include "bus_samples.h"
#include "crafted_frames.h"
#include "replay_run.h"

namespace quarvel::test::e2e {
namespace {

constexpr int kRecords = kLearningFrames + 2;

const Replay& range_replay() {
  static const Replay replay = [] {
    std::vector<FrameRecipe> frames;
    for (std::uint32_t k = 0; k < kLearningFrames; ++k) {
      frames.push_back({0.0, comb(50, 110, 2, 300.0), 5, 1 + k});
    }
    frames.push_back({0.0, comb(50, 110, 2, 300.0), 5, 21});
    for (std::uint32_t k = 0; k < 2; ++k) {
      frames.push_back({0.0, comb(51, 111, 2, 6000.0), 5, 22 + k});
    }
    return replay_recording("range", craft_frames(frames), kRecords);
  }();
  return replay;
}

bool at_a_rail(const test::Sample& s) {
  return s.z == 32767 || s.z == -32768;
}

TEST(ScoreRange, BoardSendsTheHostStreamByteForByte) {
  const Replay& replay = range_replay();
  EXPECT_TRUE(replay.run.errors.empty()) << replay.run.error_text();
  ASSERT_GE(replay.run.uart.size(), replay.complete_bytes);
  EXPECT_TRUE(is_prefix_of(replay.run.uart, replay.host_stream));
  // The clipped frames reached the firmware with their samples at the ends of the range.
  const std::vector<test::Sample> captured = samples_from_bus(replay.run);
  EXPECT_EQ(sample_deviation(captured, replay.samples), "");
  EXPECT_GT(std::count_if(captured.begin(), captured.end(), at_a_rail), 20);
}

TEST(ScoreRange, OverflowingReferenceGivesZeroOrNanAccuracy) {
  const BoardStream fields = read_board_stream(range_replay().run.uart);
  ASSERT_EQ(fields.error, "");
  ASSERT_EQ(fields.detections.size(), static_cast<std::size_t>(kRecords - kLearningFrames));
  const double overflow = 10.0 * std::log10(static_cast<double>(FLT_MAX));  // about 385.32
  EXPECT_GT(std::stod(fields.reference_score), overflow);
  // Both powers overflow: infinity over infinity.
  EXPECT_GT(std::stod(fields.detections[0].score), overflow);
  EXPECT_EQ(fields.detections[0].accuracy, "nan");
  // Only the reference's power overflows: a finite number over infinity.
  EXPECT_LT(std::stod(fields.detections[1].score), overflow);
  EXPECT_EQ(fields.detections[1].accuracy, "0");
}

}  // namespace
}  // namespace quarvel::test::e2e
