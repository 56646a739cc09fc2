// Axis statistics of the latest frame: mean, root-mean-square deviation about the mean, and a
// linear score per axis, in raw sensor counts. Nothing in the monitor calls them.
#include <cmath>

#include "app.h"

extern "C" {
float dc_x, dc_y, dc_z;
float ac_x, ac_y, ac_z;
float score_x, score_y, score_z, score_xyz;
}

namespace {

constexpr float frame_length = 256.0f;
constexpr double deviation_weight = -55.0;

// Square root, in double, of the mean of 256 squared deviations.
float root_mean_square(float sum_of_squares) {
  return static_cast<float>(std::sqrt(static_cast<double>(sum_of_squares / frame_length)));
}

// Weighted deviation minus the magnitude of the mean, in double.
float magnitude_score(float ac, float dc) {
  return static_cast<float>(static_cast<double>(ac) * deviation_weight -
                            std::fabs(static_cast<double>(dc)));
}

}  // namespace

extern "C" void calc_dc(void) {
  float sum_x = 0.0f;
  float sum_y = 0.0f;
  float sum_z = 0.0f;
  for (int i = 0; i < DATA_INPUT_USER; i++) {
    sum_x = sum_x + x_buffer[i];
    sum_y = sum_y + y_buffer[i];
    sum_z = sum_z + z_buffer[i];
  }
  dc_x = sum_x / frame_length;
  dc_y = sum_y / frame_length;
  dc_z = sum_z / frame_length;
}

extern "C" void calc_ac(void) {
  float sum_x = 0.0f;
  float sum_y = 0.0f;
  float sum_z = 0.0f;
  for (int i = 0; i < DATA_INPUT_USER; i++) {
    const float dev_x = x_buffer[i] - dc_x;
    sum_x = sum_x + (dev_x * dev_x);
    const float dev_y = y_buffer[i] - dc_y;
    sum_y = sum_y + (dev_y * dev_y);
    const float dev_z = z_buffer[i] - dc_z;
    sum_z = sum_z + (dev_z * dev_z);
  }
  ac_x = root_mean_square(sum_x);
  ac_y = root_mean_square(sum_y);
  ac_z = root_mean_square(sum_z);
}

extern "C" void calc_score(void) {
  score_x = magnitude_score(ac_x, dc_x);
  score_y = magnitude_score(ac_y, dc_y);
  // Z adds its signed mean where X and Y subtract the magnitude.
  score_z =
      static_cast<float>(static_cast<double>(dc_z) + static_cast<double>(ac_z) * deviation_weight);
  score_xyz = (score_x + score_y) + score_z;
}
