// tools_sample_stream: prints a plausible report stream, for trying the tools and for the
// dashboard test when no virtual board is at hand. The machine's spectrum has a resonance in
// the scoring band that drifts away after a while, so the score and accuracy fall.
//   tools_sample_stream [DETECTIONS] [SEED]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "stream_builder.h"

namespace {

using quarvel::stream::testing::FloatSpectrum;

struct Noise {
  std::uint32_t state;
  float next() {  // -1 to 1
    state = state * 1664525U + 1013904223U;
    return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
  }
};

// Log10 power of one frame: a falling floor, a resonance near bin 70 (moved up by `drift`
// bins) and one near bin 30, mirrored above bin 128 as the transform of real samples is.
FloatSpectrum frame(float drift, Noise& noise) {
  FloatSpectrum values{};
  for (int bin = 0; bin <= 128; ++bin) {
    const auto b = static_cast<float>(bin);
    const float centre = 70.0f + drift;
    const float resonance = 4.0f * std::exp(-(b - centre) * (b - centre) / 18.0f);
    const float low = 2.5f * std::exp(-(b - 30.0f) * (b - 30.0f) / 30.0f);
    const float value = 7.5f - 0.025f * b + resonance + low + 0.25f * noise.next();
    values[static_cast<std::size_t>(bin)] = value;
    if (bin > 0 && bin < 128) {
      values[static_cast<std::size_t>(256 - bin)] = value;
    }
  }
  values[0] = -std::numeric_limits<float>::infinity();  // the mean removed: no power at 0 Hz
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  namespace testing = quarvel::stream::testing;
  const int detections = argc > 1 ? std::atoi(argv[1]) : 40;
  Noise noise{argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 7U};
  std::string out = testing::greeting();

  FloatSpectrum sum{};
  for (int capture = 0; capture < 10; ++capture) {
    const FloatSpectrum spectrum = frame(0.0f, noise);
    FloatSpectrum average{};
    for (std::size_t bin = 0; bin < sum.size(); ++bin) {
      sum[bin] += spectrum[bin];
      average[bin] = sum[bin] / 10.0f;  // rows not yet captured are still zero
    }
    out += testing::learning_record(average);
  }
  FloatSpectrum reference = sum;
  float mean = 0.0f;
  for (float& value : reference) {
    value /= 10.0f;
  }
  for (std::size_t bin = 50; bin <= 111; ++bin) {
    mean += reference[bin];
  }
  mean /= 62.0f;
  float score_ref = 0.0f;
  for (float& value : reference) {
    value -= mean;
  }
  for (std::size_t bin = 50; bin <= 111; ++bin) {
    score_ref += reference[bin] * reference[bin];
  }
  out += testing::reference_line(score_ref);

  FloatSpectrum ring[3] = {frame(0.0f, noise), frame(0.0f, noise), frame(0.0f, noise)};
  for (int cycle = 0; cycle < detections; ++cycle) {
    const int onset = detections / 3;
    const float drift = cycle < onset ? 0.0f : 0.3f * static_cast<float>(cycle - onset);
    ring[cycle % 3] = frame(drift, noise);
    FloatSpectrum average{};
    for (std::size_t bin = 0; bin < average.size(); ++bin) {
      average[bin] = (ring[0][bin] + ring[1][bin] + ring[2][bin]) / 3.0f;
    }
    float score = 0.0f;
    for (std::size_t bin = 50; bin <= 111; ++bin) {
      score += reference[bin] * average[bin];
    }
    const auto power = [](float level) {
      return static_cast<float>(std::pow(10.0, static_cast<double>(level) / 10.0));
    };
    float accuracy = power(score) / power(score_ref) * 500.0f;
    if (accuracy > 100.0f) {
      accuracy = 100.0f;
    }
    out += testing::detection_record(average, score, accuracy);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
