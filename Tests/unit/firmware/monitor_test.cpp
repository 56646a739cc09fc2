// The controller's arithmetic: bin averages over the spectrum history, the reference's band
// mean and score, and the score and accuracy of a detection cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "app.h"
#include "float_bits.h"

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Starts every test from the zeros of reset, with the bins outside the scoring band set to NaN
// where a test wants to show that they are never read.
class MonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    for (auto& row : z_pow) {
      std::fill_n(row, DATA_INPUT_USER, 0.0f);
    }
    std::fill_n(z_pow_ref, DATA_INPUT_USER, 0.0f);
    std::fill_n(z_pow_ave, DATA_INPUT_USER, 0.0f);
    SCORE_REF = 0.0f;
  }

  static void poison_outside_band(float* spectrum) {
    std::fill(spectrum, spectrum + 50, nan);
    std::fill(spectrum + 112, spectrum + DATA_INPUT_USER, nan);
  }
};

// After the first learning capture only row 0 holds a spectrum; the others are still zero.
TEST_F(MonitorTest, FirstLearningAverageIsTheSpectrumOverTen) {
  for (int i = 0; i < DATA_INPUT_USER; i++) {
    z_pow[0][i] = static_cast<float>(std::log10(1.0 + i * 977.0)) - 3.0f;
  }
  z_pow[0][7] = -inf;
  for (int i = 0; i < DATA_INPUT_USER; i++) {
    ASSERT_EQ(bits(z_pow[0][i] / 10.0f), bits(bin_average(i, LEARNING_ITERATIONS))) << "bin " << i;
  }
}

struct AverageCase {
  int rows;
  std::array<float, LEARNING_ITERATIONS> column;
  float expected;
};

// Sums start at 0 and take the rows in order: 1 + 1e8 rounds to 1e8, so the first case gives 0
// where the reverse order would give 0.1. Rows beyond those averaged never count.
TEST_F(MonitorTest, BinAverageSumsRowsInOrder) {
  const float big = 1e8f;
  for (const AverageCase& c : {
           AverageCase{LEARNING_ITERATIONS, {1.0f, big, -big, 0, 0, 0, 0, 0, 0, 0}, 0.0f},
           AverageCase{LEARNING_ITERATIONS, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 5.5f},
           AverageCase{DETECTION_ITERATIONS, {3, 6, 9, nan, nan, nan, nan, nan, nan, nan}, 6.0f},
           AverageCase{DETECTION_ITERATIONS, {-inf, 1, 2, nan, nan, nan, nan, nan, nan, nan}, -inf},
           AverageCase{
               DETECTION_ITERATIONS, {1, 1, 0, nan, nan, nan, nan, nan, nan, nan}, 2.0f / 3.0f},
       }) {
    for (int j = 0; j < LEARNING_ITERATIONS; j++) {
      z_pow[j][100] = c.column[j];
    }
    EXPECT_SAME_FLOAT(c.expected, bin_average(100, c.rows)) << "rows " << c.rows;
  }
}

// Band is bins 50 to 111 inclusive: two edge bins of 31 give a mean of exactly 62 / 62.
TEST_F(MonitorTest, BandMeanCoversBins50To111Only) {
  poison_outside_band(z_pow_ref);
  z_pow_ref[50] = 31.0f;
  z_pow_ref[111] = 31.0f;
  EXPECT_SAME_FLOAT(1.0f, reference_band_mean());
  std::fill(z_pow_ref + 50, z_pow_ref + 112, 0.25f);
  EXPECT_SAME_FLOAT(0.25f, reference_band_mean());
}

TEST_F(MonitorTest, MeanIsRemovedFromEveryBin) {
  for (int i = 0; i < DATA_INPUT_USER; i++) {
    z_pow_ref[i] = static_cast<float>(i);
  }
  remove_reference_mean(1.5f);
  for (int i = 0; i < DATA_INPUT_USER; i++) {
    ASSERT_EQ(bits(static_cast<float>(i) - 1.5f), bits(z_pow_ref[i])) << "bin " << i;
  }
}

// SCORE_REF is built from 0 in the global itself, over the band only.
TEST_F(MonitorTest, ReferenceScoreIsTheBandSumOfSquares) {
  poison_outside_band(z_pow_ref);
  z_pow_ref[50] = 3.0f;
  z_pow_ref[80] = 0.5f;
  z_pow_ref[111] = -4.0f;
  SCORE_REF = 1000.0f;
  compute_reference_score();
  EXPECT_SAME_FLOAT(25.25f, SCORE_REF);
}

TEST_F(MonitorTest, ScoreCorrelatesReferenceAndAverageOverTheBand) {
  poison_outside_band(z_pow_ref);
  poison_outside_band(z_pow_ave);
  z_pow_ref[50] = 2.0f;
  z_pow_ave[50] = 3.0f;
  z_pow_ref[111] = -1.0f;
  z_pow_ave[111] = 5.0f;
  z_pow_ave[70] = 123.0f;  // reference 0 there
  EXPECT_SAME_FLOAT(1.0f, detection_score());
}

// The post-processing in main's order on a realistic reference: the band of the mean-removed
// reference sums to zero, so a detection average equal to the learning average scores
// SCORE_REF (up to rounding), and a constant offset on the band changes nothing.
TEST_F(MonitorTest, LearningAverageScoresItsOwnReference) {
  for (int i = 0; i < DATA_INPUT_USER; i++) {
    z_pow_ref[i] = 4.0f + static_cast<float>(std::sin(i * 0.37)) * 1.5f;
  }
  std::copy_n(z_pow_ref, DATA_INPUT_USER, z_pow_ave);
  remove_reference_mean(reference_band_mean());
  compute_reference_score();

  float band_sum = 0.0f;
  for (int i = 50; i <= 111; i++) {
    band_sum += z_pow_ref[i];
  }
  EXPECT_NEAR(0.0f, band_sum, 1e-4f);
  EXPECT_GT(SCORE_REF, 10.0f);
  EXPECT_NEAR(SCORE_REF, detection_score(), SCORE_REF * 1e-5f);
  EXPECT_SAME_FLOAT(100.0f, detection_accuracy(SCORE_REF, detection_score()));

  const float unshifted = detection_score();
  for (float& bin : z_pow_ave) {
    bin += 7.0f;
  }
  EXPECT_NEAR(unshifted, detection_score(), SCORE_REF * 1e-5f);
}

// A spectrum with a zero-power bin in the band during learning: the band mean is -inf, the
// band of the reference becomes +inf and NaN, and SCORE_REF, score and accuracy are NaN.
TEST_F(MonitorTest, MinusInfinityInTheBandMakesEverythingNan) {
  std::fill_n(z_pow_ref, DATA_INPUT_USER, 2.0f);
  z_pow_ref[60] = -inf;
  std::fill_n(z_pow_ave, DATA_INPUT_USER, 2.0f);
  const float mean = reference_band_mean();
  EXPECT_EQ(-inf, mean);
  remove_reference_mean(mean);
  EXPECT_EQ(inf, z_pow_ref[59]);
  EXPECT_DEFAULT_NAN(z_pow_ref[60]);
  compute_reference_score();
  EXPECT_DEFAULT_NAN(SCORE_REF);
  EXPECT_DEFAULT_NAN(detection_score());
  EXPECT_DEFAULT_NAN(detection_accuracy(SCORE_REF, detection_score()));
}

struct AccuracyCase {
  float reference_score;
  float score;
  float expected;
  const char* why;
};

// 500 x 10^((score - SCORE_REF) / 10) with the single-precision powers of ten, then the limits.
TEST_F(MonitorTest, AccuracyAndItsLimits) {
  for (const AccuracyCase& c : {
           AccuracyCase{0.0f, 0.0f, 100.0f, "equal scores give 500, cut to 100"},
           AccuracyCase{50.0f, 45.0f, 100.0f, "5 below: about 158, cut to 100"},
           AccuracyCase{20.0f, 10.0f, 50.0f, "10 below: 500 x 0.1f, rounds to exactly 50"},
           AccuracyCase{20.0f, 0.0f, 5.0f, "20 below: 500 x 0.01f, rounds to exactly 5"},
           AccuracyCase{386.0f, 0.0f, 0.0f, "10^38.6 overflows to inf: ratio 0"},
           AccuracyCase{0.0f, -452.0f, 0.0f, "10^-45.2 underflows to 0: ratio 0"},
       }) {
    EXPECT_SAME_FLOAT(c.expected, detection_accuracy(c.reference_score, c.score)) << c.why;
  }
}

TEST_F(MonitorTest, AccuracyJustInsideTheLimits) {
  // 7 below SCORE_REF: 500 x 10^-0.7 is about 99.763, under the ceiling.
  EXPECT_NEAR(99.763f, detection_accuracy(30.0f, 23.0f), 1e-3f);
  // Division first: 10^37.5 x 500 would overflow, the ratio 0.1 does not.
  EXPECT_NEAR(50.0f, detection_accuracy(385.0f, 375.0f), 1e-3f);
  // Just short of overflow and underflow the ratio stays positive.
  EXPECT_GT(detection_accuracy(385.0f, 0.0f), 0.0f);
  EXPECT_GT(detection_accuracy(0.0f, -451.0f), 0.0f);
}

// Both limits are ordered comparisons, so a NaN passes them unchanged.
TEST_F(MonitorTest, NanAccuracyPassesBothLimits) {
  EXPECT_DEFAULT_NAN(detection_accuracy(386.0f, 390.0f));  // inf / inf
  EXPECT_DEFAULT_NAN(detection_accuracy(nan, 10.0f));
  EXPECT_DEFAULT_NAN(detection_accuracy(10.0f, nan));
}

TEST_F(MonitorTest, DetectionRingCyclesThroughRowsZeroToTwo) {
  EXPECT_EQ(1, next_detection_row(0));
  EXPECT_EQ(2, next_detection_row(1));
  EXPECT_EQ(0, next_detection_row(2));
}

}  // namespace
