// Controller arithmetic: per-bin averages of the spectrum history, the reference's band mean
// and score, and the score and accuracy of a detection cycle. Single precision throughout,
// sums in index order from 0; double only for the powers of ten.
#include <cmath>

#include "app.h"

extern "C" {
float z_pow[LEARNING_ITERATIONS][DATA_INPUT_USER];
float z_pow_ref[DATA_INPUT_USER];
float z_pow_ave[DATA_INPUT_USER];
float SCORE_REF;
float z_real[DATA_INPUT_USER];
float z_imag[DATA_INPUT_USER];
}

namespace {

// Scoring band: the bins that enter the reference mean, SCORE_REF and the score.
constexpr int band_first = 50;
constexpr int band_last = 111;
constexpr float band_size = 62.0f;

// 10^(value / 10), in double, rounded to single precision.
float power_of_ten_tenths(float value) {
  return static_cast<float>(std::pow(10.0, static_cast<double>(value) / 10.0));
}

}  // namespace

float bin_average(int bin, int rows) {
  float ave = 0.0f;
  for (int j = 0; j < rows; j++) {
    ave = ave + z_pow[j][bin];
  }
  return ave / static_cast<float>(rows);
}

float reference_band_mean() {
  float ave = 0.0f;
  for (int i = band_first; i <= band_last; i++) {
    ave = ave + z_pow_ref[i];
  }
  return ave / band_size;
}

void remove_reference_mean(float mean) {
  for (int i = 0; i < DATA_INPUT_USER; i++) {
    z_pow_ref[i] = z_pow_ref[i] - mean;
  }
}

void compute_reference_score() {
  SCORE_REF = 0.0f;
  for (int i = band_first; i <= band_last; i++) {
    SCORE_REF = (z_pow_ref[i] * z_pow_ref[i]) + SCORE_REF;
  }
}

float detection_score() {
  float ave = 0.0f;
  for (int i = band_first; i <= band_last; i++) {
    ave = ave + (z_pow_ref[i] * z_pow_ave[i]);
  }
  return ave;
}

float detection_accuracy(float reference_score, float score) {
  const float scrp1 = power_of_ten_tenths(reference_score);
  const float scrp2 = power_of_ten_tenths(score);
  float accuracy = (scrp2 / scrp1) * 500.0f;
  // Ordered comparisons: a NaN passes both limits unchanged.
  if (accuracy > 100.0f) {
    accuracy = 100.0f;
  }
  if (accuracy < 0.0f) {
    accuracy = 0.0f;
  }
  return accuracy;
}

int next_detection_row(int row) {
  return row == DETECTION_ITERATIONS - 1 ? 0 : row + 1;
}
