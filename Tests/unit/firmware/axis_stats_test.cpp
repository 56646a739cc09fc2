// calc_dc, calc_ac and calc_score over the per-axis frame buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app.h"
#include "float_bits.h"

namespace {

struct Axes {
  float x;
  float y;
  float z;
};

void fill_axes(const Axes& values) {
  std::fill_n(x_buffer, DATA_INPUT_USER, values.x);
  std::fill_n(y_buffer, DATA_INPUT_USER, values.y);
  std::fill_n(z_buffer, DATA_INPUT_USER, values.z);
}

void run_statistics() {
  calc_dc();
  calc_ac();
  calc_score();
}

// A constant axis c: mean exactly c, deviation exactly 0, score -|c| on X and Y but +c on Z.
// With c = 0 the X and Y scores are -0 (0 x -55 is -0, and -0 - 0 stays -0).
TEST(AxisStatsTest, ConstantAxes) {
  for (const Axes& c : {Axes{5.0f, -7.0f, -9.0f}, Axes{-32768.0f, 32767.0f, 1.0f},
                        Axes{0.0f, 0.0f, 0.0f}, Axes{-1.0f, 2.0f, 12345.0f}}) {
    SCOPED_TRACE(testing::Message() << "axes " << c.x << ", " << c.y << ", " << c.z);
    fill_axes(c);
    run_statistics();
    EXPECT_SAME_FLOAT(c.x, dc_x);
    EXPECT_SAME_FLOAT(c.y, dc_y);
    EXPECT_SAME_FLOAT(c.z, dc_z);
    EXPECT_SAME_FLOAT(0.0f, ac_x);
    EXPECT_SAME_FLOAT(0.0f, ac_y);
    EXPECT_SAME_FLOAT(0.0f, ac_z);
    EXPECT_SAME_FLOAT(-std::fabs(c.x), score_x);
    EXPECT_SAME_FLOAT(-std::fabs(c.y), score_y);
    EXPECT_SAME_FLOAT(c.z, score_z);
  }
}

// Zero-mean axes of +1 and -1 samples: deviation 1, score -55 on every axis.
TEST(AxisStatsTest, AlternatingUnitAxes) {
  for (int i = 0; i < DATA_INPUT_USER; i++) {
    const float v = i % 2 == 0 ? 1.0f : -1.0f;
    x_buffer[i] = v;
    y_buffer[i] = -v;
    z_buffer[i] = i < DATA_INPUT_USER / 2 ? 1.0f : -1.0f;
  }
  run_statistics();
  for (const float dc : {dc_x, dc_y, dc_z}) {
    EXPECT_EQ(0.0f, dc);
  }
  for (const float ac : {ac_x, ac_y, ac_z}) {
    EXPECT_SAME_FLOAT(1.0f, ac);
  }
  for (const float score : {score_x, score_y, score_z}) {
    EXPECT_SAME_FLOAT(-55.0f, score);
  }
  EXPECT_SAME_FLOAT(-165.0f, score_xyz);
}

// The deviation is the square root of the mean square: samples 0 and 6 in equal numbers have
// mean 3 and deviation 3; samples 0 and 1 have mean 0.5 and deviation 0.5.
TEST(AxisStatsTest, DeviationIsRootMeanSquareAboutTheMean) {
  for (int i = 0; i < DATA_INPUT_USER; i++) {
    x_buffer[i] = i % 2 == 0 ? 0.0f : 6.0f;
    y_buffer[i] = i % 4 == 0 ? 0.0f : 4.0f;  // mean 3, squares 9 and 1: sqrt(3)
    z_buffer[i] = static_cast<float>(i % 2);
  }
  calc_dc();
  calc_ac();
  EXPECT_SAME_FLOAT(3.0f, dc_x);
  EXPECT_SAME_FLOAT(3.0f, ac_x);
  EXPECT_SAME_FLOAT(3.0f, dc_y);
  EXPECT_SAME_FLOAT(static_cast<float>(std::sqrt(3.0)), ac_y);
  EXPECT_SAME_FLOAT(0.5f, dc_z);
  EXPECT_SAME_FLOAT(0.5f, ac_z);
}

// calc_ac measures about whatever means the globals hold; before any calc_dc (zero at reset)
// that is the deviation about zero.
TEST(AxisStatsTest, DeviationUsesTheStoredMeans) {
  fill_axes({3.0f, -4.0f, 10.0f});
  dc_x = 0.0f;
  dc_y = 0.0f;
  dc_z = 12.0f;
  calc_ac();
  EXPECT_SAME_FLOAT(3.0f, ac_x);
  EXPECT_SAME_FLOAT(4.0f, ac_y);
  EXPECT_SAME_FLOAT(2.0f, ac_z);
}

// score_xyz = (score_x + score_y) + score_z in single precision. Here -1 + -2^24 rounds back to
// -2^24, so the sum is 0; adding in another order would give -1.
TEST(AxisStatsTest, TotalScoreAddsXAndYFirst) {
  ac_x = 0.0f;
  ac_y = 0.0f;
  ac_z = 0.0f;
  dc_x = 1.0f;
  dc_y = 16777216.0f;
  dc_z = 16777216.0f;
  calc_score();
  EXPECT_SAME_FLOAT(-1.0f, score_x);
  EXPECT_SAME_FLOAT(-16777216.0f, score_y);
  EXPECT_SAME_FLOAT(16777216.0f, score_z);
  EXPECT_SAME_FLOAT(0.0f, score_xyz);
}

}  // namespace
