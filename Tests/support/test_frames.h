// Deterministic sensor frames for tests that feed the firmware's analysis: a tone, a square wave,
// an offset and noise from a small integer generator, clipped to the sensor's 16-bit range.
// Integer arithmetic only, so that the host and the target produce the same samples; the header
// builds as C++17 without heap or exceptions and runs on either.
#ifndef QUARVEL_TESTS_SUPPORT_TEST_FRAMES_H
#define QUARVEL_TESTS_SUPPORT_TEST_FRAMES_H

#include <cstdint>

namespace quarvel::test {

constexpr int frame_samples = 256;

// One reading of the three axes in raw sensor counts.
struct Sample {
  std::int16_t x;
  std::int16_t y;
  std::int16_t z;
};

// xorshift32: a full-period generator of non-zero 32-bit states.
class NoiseSource {
 public:
  explicit constexpr NoiseSource(std::uint32_t seed) : state_(seed == 0U ? 1U : seed) {}

  // Uniform-ish integer in [-amplitude, amplitude]; 0 when amplitude is 0.
  constexpr std::int32_t next(std::int32_t amplitude) {
    state_ ^= state_ << 13U;
    state_ ^= state_ >> 17U;
    state_ ^= state_ << 5U;
    if (amplitude <= 0) {
      return 0;
    }
    const auto span = static_cast<std::uint32_t>(2 * amplitude + 1);
    return static_cast<std::int32_t>(state_ % span) - amplitude;
  }

 private:
  std::uint32_t state_;
};

// Phase in 1/65536 of a cycle; a step of 256 per sample puts the tone exactly on bin 1.
constexpr std::uint32_t phase_cycle = 65536U;
constexpr std::uint32_t phase_step_per_bin = phase_cycle / frame_samples;

// sin(2 pi phase / 65536) x amplitude by Bhaskara's rational approximation, exact in integers:
// for a half cycle t of T, 16 t (T - t) / (5 T^2 - 4 t (T - t)).
constexpr std::int32_t integer_sine(std::uint32_t phase, std::int32_t amplitude) {
  constexpr std::int64_t half = phase_cycle / 2U;
  const auto within = static_cast<std::int64_t>(phase % phase_cycle);
  const std::int64_t t = within % half;
  const std::int64_t product = t * (half - t);
  const std::int64_t value = (16 * product * amplitude) / (5 * half * half - 4 * product);
  return static_cast<std::int32_t>(within < half ? value : -value);
}

constexpr std::int16_t clip_to_sensor(std::int32_t value) {
  if (value > 32767) {
    return 32767;
  }
  if (value < -32768) {
    return -32768;
  }
  return static_cast<std::int16_t>(value);
}

// What the Z axis sees in one frame: offset + tone + square + noise, clipped. The X and Y axes
// get their own noise around fixed offsets; the analysis never reads them.
struct FrameSpec {
  std::int32_t offset;
  std::int32_t tone_amplitude;
  std::uint32_t tone_step;   // phase advance per sample
  std::uint32_t tone_phase;  // phase of sample 0
  std::int32_t square_amplitude;
  std::int32_t square_half_period;  // samples per half cycle; 0 for none
  std::int32_t noise_amplitude;
  std::uint32_t seed;
};

constexpr FrameSpec constant_frame(std::int32_t level) {
  return FrameSpec{level, 0, 0U, 0U, 0, 0, 0, 1U};
}

constexpr FrameSpec tone_frame(std::uint32_t step, std::int32_t amplitude, std::int32_t noise,
                               std::uint32_t seed) {
  return FrameSpec{0, amplitude, step, seed * 977U, 0, 0, noise, seed};
}

// Alternates between the two ends of the sensor's range every half_period samples.
constexpr FrameSpec extremes_frame(std::int32_t half_period) {
  return FrameSpec{0, 0, 0U, 0U, 40000, half_period, 0, 1U};
}

// Writes the frame's 256 samples into out.
constexpr void generate_frame(const FrameSpec& spec, Sample* out) {
  NoiseSource noise(spec.seed);
  for (int n = 0; n < frame_samples; n++) {
    std::int32_t z = spec.offset;
    z += integer_sine(spec.tone_phase + spec.tone_step * static_cast<std::uint32_t>(n),
                      spec.tone_amplitude);
    if (spec.square_half_period > 0) {
      z += (n / spec.square_half_period) % 2 == 0 ? spec.square_amplitude : -spec.square_amplitude;
    }
    z += noise.next(spec.noise_amplitude);
    const std::int32_t x = 1000 + noise.next(50);
    const std::int32_t y = -1000 + noise.next(50);
    out[n] = Sample{clip_to_sensor(x), clip_to_sensor(y), clip_to_sensor(z)};
  }
}

}  // namespace quarvel::test

#endif  // QUARVEL_TESTS_SUPPORT_TEST_FRAMES_H
