#include "tones_recording.h"

#include "crafted_frames.h"

namespace quarvel::test::e2e {
namespace {

FrameRecipe machine_frame(int k, double comb_gain, bool learning) {
  FrameRecipe frame;
  frame.offset = learning ? 2000.0 : 1500.0;
  frame.tones = comb(60, 110, 10, 2000.0 * comb_gain);
  frame.tones.push_back({53 + 6 * k, 1500.0, 0.3 * k});
  if (learning) {
    frame.tones.push_back({49, 6000.0, 0.1});
    frame.tones.push_back({112, 6000.0, 0.2});
  }
  frame.tones.push_back({20 + 3 * k, 4000.0, 0.7});
  frame.noise = 300;
  frame.seed = static_cast<std::uint32_t>(100 + k + (learning ? 0 : 50));
  return frame;
}

}  // namespace

std::vector<test::Sample> tones_samples() {
  std::vector<FrameRecipe> frames;
  frames.reserve(kLearningFrames + 4);
  for (int k = 0; k < kLearningFrames; ++k) {
    frames.push_back(machine_frame(k, 1.0, true));
  }
  for (const double comb_gain : {1.0, 0.387, 0.05, 1.0}) {
    frames.push_back(
        machine_frame(static_cast<int>(frames.size()) - kLearningFrames, comb_gain, false));
  }
  return craft_frames(frames);
}

const Replay& tones_replay() {
  static const Replay replay = replay_recording("tones", tones_samples(), kTonesRecords);
  return replay;
}

}  // namespace quarvel::test::e2e
