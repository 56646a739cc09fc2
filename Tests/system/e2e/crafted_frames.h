// Sensor frames built for the end-to-end runs: Z is an offset plus tones centred on spectrum
// bins plus uniform noise, rounded to counts and clipped to the sensor's range; X and Y carry a
// little noise of their own (the analysis never reads them, the bus still carries them).
#ifndef QUARVEL_TESTS_SYSTEM_E2E_CRAFTED_FRAMES_H
#define QUARVEL_TESTS_SYSTEM_E2E_CRAFTED_FRAMES_H

#include <cstdint>
#include <span>
#include <vector>

#include "test_frames.h"

namespace quarvel::test::e2e {

struct BinTone {
  int bin;           // whole cycles per frame
  double amplitude;  // peak, in counts
  double phase;      // radians at sample 0
};

struct FrameRecipe {
  double offset = 0.0;
  std::vector<BinTone> tones;
  std::int32_t noise = 0;  // uniform in [-noise, noise]
  std::uint32_t seed = 1;
};

// The frames of `recipes`, one after another (frame k is samples 256k to 256k + 255).
std::vector<test::Sample> craft_frames(std::span<const FrameRecipe> recipes);

// Tones of equal amplitude on every `step`-th bin from `first` to `last`, with phases spread so
// that their peaks do not line up.
std::vector<BinTone> comb(int first, int last, int step, double amplitude);

}  // namespace quarvel::test::e2e

#endif  // QUARVEL_TESTS_SYSTEM_E2E_CRAFTED_FRAMES_H
