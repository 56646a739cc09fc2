// The frames the emulator cross-check runs the monitor on, scenario by scenario, and how each
// scenario's section is laid out. Shared by the image (C++17, target) and the host test.
#ifndef QUARVEL_TESTS_CROSS_CROSS_SCENARIOS_H
#define QUARVEL_TESTS_CROSS_CROSS_SCENARIOS_H

#include <cstdint>

#include "app.h"
#include "test_frames.h"

namespace quarvel::test {

constexpr int max_scenario_frames = 24;

// A section title is one line print, so that it ends the way every stream line does.
struct CrossScenario {
  const char* title;
  int frame_count;  // ten learning frames, then one per detection cycle
  FrameSpec frames[max_scenario_frames];
};

constexpr int detection_cycles(const CrossScenario& scenario) {
  return scenario.frame_count - LEARNING_ITERATIONS;
}

// A tone just off bin 80, inside the scoring band, whose pitch and level drift a little.
constexpr FrameSpec drifting_tone(int k) {
  return tone_frame(80U * phase_step_per_bin + 77U + 13U * static_cast<std::uint32_t>(k),
                    8000 + 500 * k, 300, 101U + static_cast<std::uint32_t>(k));
}

// A noise-free or nearly noise-free tone exactly on a bin.
constexpr FrameSpec on_bin_tone(std::uint32_t bin, std::int32_t amplitude, std::int32_t noise,
                                std::uint32_t seed) {
  return tone_frame(bin * phase_step_per_bin, amplitude, noise, seed);
}

constexpr FrameSpec square_frame(std::uint32_t seed) {
  return FrameSpec{0, 0, 0U, 0U, 30000, 32, 1, seed};
}

inline constexpr CrossScenario cross_scenarios[] = {
    // Ordinary learning; detection frames that move the score and accuracy about, then frames
    // with zero-power bins whose -inf and NaNs pass through the ring, then a recovery.
    {"== cross: tones ==\r",
     23,
     {drifting_tone(0),
      drifting_tone(1),
      drifting_tone(2),
      drifting_tone(3),
      drifting_tone(4),
      drifting_tone(5),
      drifting_tone(6),
      drifting_tone(7),
      drifting_tone(8),
      drifting_tone(9),
      tone_frame(80U * phase_step_per_bin + 77U, 8000, 300, 201U),
      tone_frame(30U * phase_step_per_bin + 100U, 12000, 300, 202U),
      on_bin_tone(100U, 20000, 1, 203U),
      tone_frame(64U * phase_step_per_bin + 31U, 60000, 2, 204U),
      FrameSpec{-20000, 0, 0U, 0U, 0, 0, 12000, 205U},
      tone_frame(80U * phase_step_per_bin + 77U, 9000, 300, 206U),
      constant_frame(1234),
      constant_frame(0),
      extremes_frame(1),
      extremes_frame(16),
      drifting_tone(2),
      drifting_tone(5),
      drifting_tone(8)}},
    // Zero and constant frames while learning: -inf in the reference, so SCORE_REF, every score
    // and every accuracy are NaN.
    {"== cross: degenerate learning ==\r",
     13,
     {drifting_tone(0), drifting_tone(1), constant_frame(0), drifting_tone(3), extremes_frame(1),
      constant_frame(100), drifting_tone(6), constant_frame(-32768), extremes_frame(3),
      drifting_tone(9), drifting_tone(4), constant_frame(0), constant_frame(32767)}},
    // Tones on bin 96 with almost no noise: a reference with a deep noise floor, then weaker
    // and displaced tones that bring the accuracy down.
    {"== cross: sparse reference ==\r",
     15,
     {on_bin_tone(96U, 30000, 1, 1U), on_bin_tone(96U, 30000, 1, 2U),
      on_bin_tone(96U, 30000, 1, 3U), on_bin_tone(96U, 30000, 1, 4U),
      on_bin_tone(96U, 30000, 1, 5U), on_bin_tone(96U, 30000, 1, 6U),
      on_bin_tone(96U, 30000, 1, 7U), on_bin_tone(96U, 30000, 1, 8U),
      on_bin_tone(96U, 30000, 1, 9U), on_bin_tone(96U, 30000, 1, 10U),
      on_bin_tone(96U, 30000, 1, 11U), on_bin_tone(96U, 2000, 1, 12U),
      on_bin_tone(60U, 30000, 5, 13U), on_bin_tone(96U, 12000, 1, 15U),
      on_bin_tone(96U, 30000, 1, 14U)}},
    // A square wave of 4 cycles per frame: odd harmonics at every eighth bin of the band over a
    // floor of one-count noise. SCORE_REF exceeds 385, so 10^(SCORE_REF/10) is infinite in
    // single precision: accuracy 0 for lower scores, NaN (inf / inf) for scores as high.
    {"== cross: reference score out of range ==\r",
     15,
     {square_frame(1U), square_frame(2U), square_frame(3U), square_frame(4U), square_frame(5U),
      square_frame(6U), square_frame(7U), square_frame(8U), square_frame(9U), square_frame(10U),
      square_frame(11U), on_bin_tone(96U, 30000, 1, 16U), on_bin_tone(96U, 30000, 1, 17U),
      on_bin_tone(96U, 30000, 1, 18U), square_frame(12U)}},
};

// Hands out a scenario's frames in order, generated as they are needed.
class ScenarioFrames {
 public:
  explicit ScenarioFrames(const CrossScenario& scenario) : scenario_(scenario) {}

  void operator()(std::int16_t* z) {
    Sample frame[frame_samples];
    generate_frame(scenario_.frames[next_++], frame);
    for (int i = 0; i < frame_samples; i++) {
      z[i] = frame[i].z;
    }
  }

 private:
  const CrossScenario& scenario_;
  int next_ = 0;
};

// Within a scenario's section: the stream, this line, then the same run's values as bits.
inline constexpr char bit_patterns_title[] = "-- bit patterns --\r";

}  // namespace quarvel::test

#endif  // QUARVEL_TESTS_CROSS_CROSS_SCENARIOS_H
