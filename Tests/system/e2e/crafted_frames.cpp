/*
 * Builds each recipe's 256 samples in turn, with the noise source restarted from that recipe's
 * seed, so a frame's noise does not depend on the frames before it.
 */
#include "crafted_frames.h"

#include <cmath>
#include <numbers>

namespace quarvel::test::e2e {

std::vector<test::Sample> craft_frames(std::span<const FrameRecipe> recipes) {
  std::vector<test::Sample> samples;
  samples.reserve(recipes.size() * test::frame_samples);
  for (const FrameRecipe& recipe : recipes) {
    test::NoiseSource noise(recipe.seed);
    for (int n = 0; n < test::frame_samples; ++n) {
      double z = recipe.offset;
      for (const BinTone& tone : recipe.tones) {
        z += tone.amplitude *
             std::sin(2.0 * std::numbers::pi * tone.bin * n / test::frame_samples + tone.phase);
      }
      // Z draws its noise first, then X and Y; reordering the draws would change the samples a
      // seed gives.
      const auto z_counts = static_cast<std::int32_t>(std::lround(z)) + noise.next(recipe.noise);
      samples.push_back({test::clip_to_sensor(1000 + noise.next(40)),
                         test::clip_to_sensor(-1000 + noise.next(40)),
                         test::clip_to_sensor(z_counts)});
    }
  }
  return samples;
}

std::vector<BinTone> comb(int first, int last, int step, double amplitude) {
  std::vector<BinTone> tones;
  // Includes `last` only if a step lands on it: 3 to 10 by 4 gives bins 3 and 7.
  for (int bin = first; bin <= last; bin += step) {
    // Quadratic phases keep the sum of many equal tones from peaking.
    tones.push_back({bin, amplitude, std::numbers::pi * bin * bin / 64.0});
  }
  return tones;
}

}  // namespace quarvel::test::e2e
