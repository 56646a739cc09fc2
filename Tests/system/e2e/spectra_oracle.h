// What single printed values must be, worked out on the host from the frames the firmware
// captured: each frame's spectrum through the firmware's own analyser (FftCal, rectangular
// window), then the controller's averages and band sums written out here once more, on their
// own, so that the stream's arithmetic is checked by something that does not share its code.
#ifndef QUARVEL_TESTS_SYSTEM_E2E_SPECTRA_ORACLE_H
#define QUARVEL_TESTS_SYSTEM_E2E_SPECTRA_ORACLE_H

#include <array>
#include <span>
#include <string>
#include <vector>

#include "test_frames.h"

namespace quarvel::test::e2e {

using Spectrum = std::array<float, test::frame_samples>;

// The spectrum of each whole frame of samples.
std::vector<Spectrum> host_spectra(std::span<const test::Sample> samples);

// Bin by bin: rows summed in the order given, starting from 0, then divided by `divisor`.
Spectrum row_mean(const std::vector<const Spectrum*>& rows, float divisor);

// The scoring band, inclusive.
struct Band {
  int first;
  int last;
};
constexpr Band kScoringBand{50, 111};

// The reference score of a learning average: the band mean is removed from every bin, then the
// squares are summed over the band. `mean_removed` receives the reference as detection uses it.
float reference_score(const Spectrum& learning_average, Band band, Spectrum& mean_removed);
// Sum over the band of reference times detection average.
float detection_score(const Spectrum& mean_removed, const Spectrum& average, Band band);

// A value as the firmware's formatted print writes it ("%.2f", "%.3f", "%.0f").
std::string printed(const char* format, float value);
std::vector<std::string> printed_values(const Spectrum& spectrum);

}  // namespace quarvel::test::e2e

#endif  // QUARVEL_TESTS_SYSTEM_E2E_SPECTRA_ORACLE_H
