#include "spectra_oracle.h"

#include "app.h"
#include "reference_stream.h"

namespace quarvel::test::e2e {

std::vector<Spectrum> host_spectra(std::span<const test::Sample> samples) {
  constexpr int rectangular_window = 0;
  WinFuncCal(rectangular_window);
  std::vector<Spectrum> spectra(samples.size() / test::frame_samples);
  for (std::size_t k = 0; k < spectra.size(); ++k) {
    Spectrum z{};
    for (int n = 0; n < test::frame_samples; ++n) {
      z[n] = static_cast<float>(samples[k * test::frame_samples + n].z);
    }
    Spectrum real{};
    Spectrum imaginary{};
    FftCal(z.data(), real.data(), imaginary.data(), spectra[k].data());
  }
  return spectra;
}

Spectrum row_mean(const std::vector<const Spectrum*>& rows, float divisor) {
  Spectrum mean{};
  for (int bin = 0; bin < test::frame_samples; ++bin) {
    float sum = 0.0f;
    for (const Spectrum* row : rows) {
      sum += (*row)[bin];
    }
    mean[bin] = sum / divisor;
  }
  return mean;
}

float reference_score(const Spectrum& learning_average, Band band, Spectrum& mean_removed) {
  float sum = 0.0f;
  for (int bin = band.first; bin <= band.last; ++bin) {
    sum += learning_average[bin];
  }
  const float mean = sum / static_cast<float>(band.last - band.first + 1);
  for (int bin = 0; bin < test::frame_samples; ++bin) {
    mean_removed[bin] = learning_average[bin] - mean;
  }
  float score = 0.0f;
  for (int bin = band.first; bin <= band.last; ++bin) {
    score += mean_removed[bin] * mean_removed[bin];
  }
  return score;
}

float detection_score(const Spectrum& mean_removed, const Spectrum& average, Band band) {
  float score = 0.0f;
  for (int bin = band.first; bin <= band.last; ++bin) {
    score += mean_removed[bin] * average[bin];
  }
  return score;
}

std::string printed(const char* format, float value) {
  test::StreamText text;
  text.print(format, static_cast<double>(value));
  return text.bytes();
}

std::vector<std::string> printed_values(const Spectrum& spectrum) {
  std::vector<std::string> texts;
  for (const float value : spectrum) {
    texts.push_back(printed("%.2f", value));
  }
  return texts;
}

}  // namespace quarvel::test::e2e
