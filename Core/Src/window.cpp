// Window table: the weights by which each frame is multiplied before the transform. Weights are
// computed in double precision and rounded to single precision when stored.
#include <cmath>

#include "app.h"

extern "C" {
float WinFunc[DATA_INPUT_USER];
}

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double four_pi = 12.566370614359172;
constexpr double six_pi = 18.84955592153876;

// cos((position * multiple_of_pi) / divisor), with the angle formed in that order.
double cosine(double position, double multiple_of_pi, int divisor) {
  return std::cos((position * multiple_of_pi) / static_cast<double>(divisor));
}

double hamming(int i, int n) {
  return 0.54 - 0.46 * cosine(i, two_pi, n - 1);
}

double hann(int i, int n) {
  return (1.0 - cosine(i, two_pi, n - 1)) * 0.5;
}

double blackman(int i, int n) {
  return (0.42 - 0.5 * cosine(i, two_pi, n - 1)) + 0.08 * cosine(i, four_pi, n - 1);
}

// Four-term Blackman-Harris evaluated at sample centres (i + 0.5) over the full length n.
double blackman_harris(int i, int n) {
  const double a0 = 0.35875;
  const double a1 = 0.48829;
  const double a2 = 0.14128;
  const double a3 = 0.01168;
  const double centre = static_cast<double>(i) + 0.5;
  return ((a0 - a1 * cosine(centre, two_pi, n)) + a2 * cosine(centre, four_pi, n)) -
         a3 * cosine(centre, six_pi, n);
}

// Rising to index (n - 1) / 2, falling from the next one: each index written once, symmetric.
double triangular(int i, int n) {
  const double ramp = static_cast<double>(i + i) / static_cast<double>(n - 1);
  return i <= (n - 1) / 2 ? ramp : 2.0 - ramp;
}

double weight(int wintype, int i, int n) {
  switch (wintype) {
    case 1:
      return hamming(i, n);
    case 2:
      return hann(i, n);
    case 3:
      return blackman(i, n);
    case 4:
      return blackman_harris(i, n);
    case 5:
      return triangular(i, n);
    default:
      return 1.0;
  }
}

}  // namespace

extern "C" void WinFuncCal(int wintype) {
  const int N = DATA_INPUT_USER;
  for (int i = 0; i < N; i++) {
    WinFunc[i] = static_cast<float>(weight(wintype, i, N));
  }
}
