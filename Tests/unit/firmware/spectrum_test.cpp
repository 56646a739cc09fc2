// FftCal against frames whose spectrum is known exactly, and bit for bit against an
// independently structured (recursive) transform with the same twiddles and butterfly.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include "app.h"
#include "float_bits.h"

namespace {

constexpr int n_bins = DATA_INPUT_USER;
constexpr float minus_infinity = -std::numeric_limits<float>::infinity();
constexpr double pi = 3.141592653589793;

using Frame = std::array<float, n_bins>;

struct Spectrum {
  Frame re{};
  Frame im{};
  Frame log_power{};
};

// The angle of twiddle i, formed as the firmware forms it: (2i x pi) / 256 in double.
double twiddle_angle(int i) {
  return (static_cast<double>(2 * i) * pi) / 256.0;
}

struct Bin {
  float re;
  float im;
};

// Radix-2 decimation in time by recursion on even and odd samples. Each butterfly is the
// firmware's: s = odd x w with rounded products, then even + s and even - s.
std::vector<Bin> recursive_fft(const std::vector<Bin>& x) {
  const std::size_t m = x.size();
  if (m == 1) {
    return x;
  }
  std::vector<Bin> even;
  std::vector<Bin> odd;
  for (std::size_t n = 0; n < m; n += 2) {
    even.push_back(x[n]);
    odd.push_back(x[n + 1]);
  }
  const std::vector<Bin> e = recursive_fft(even);
  const std::vector<Bin> o = recursive_fft(odd);
  const std::size_t h = m / 2;
  std::vector<Bin> out(m);
  for (std::size_t j = 0; j < h; j++) {
    const int index = static_cast<int>((n_bins / m) * j);
    const float w1 = static_cast<float>(std::cos(twiddle_angle(index)));
    const float w2 = -static_cast<float>(std::sin(twiddle_angle(index)));
    const float s1 = (o[j].re * w1) - (o[j].im * w2);
    const float s2 = (o[j].re * w2) + (o[j].im * w1);
    out[j] = {s1 + e[j].re, s2 + e[j].im};
    out[j + h] = {e[j].re - s1, e[j].im - s2};
  }
  return out;
}

float log_power(float re, float im) {
  return static_cast<float>(std::log10(static_cast<double>((re * re) + (im * im))));
}

Spectrum reference_spectrum(const Frame& windowed) {
  std::vector<Bin> x;
  for (float sample : windowed) {
    x.push_back({sample, 0.0f});
  }
  const std::vector<Bin> bins = recursive_fft(x);
  Spectrum s;
  for (int b = 0; b < n_bins; b++) {
    s.re[b] = bins[b].re;
    s.im[b] = bins[b].im;
    s.log_power[b] = log_power(bins[b].re, bins[b].im);
  }
  return s;
}

Spectrum fft_cal(const Frame& samples) {
  Spectrum s;
  FftCal(samples.data(), s.re.data(), s.im.data(), s.log_power.data());
  return s;
}

void expect_same_spectrum(const Spectrum& expected, const Spectrum& actual) {
  for (int b = 0; b < n_bins; b++) {
    SCOPED_TRACE(testing::Message() << "bin " << b);
    EXPECT_SAME_FLOAT(expected.re[b], actual.re[b]);
    EXPECT_SAME_FLOAT(expected.im[b], actual.im[b]);
    EXPECT_SAME_FLOAT(expected.log_power[b], actual.log_power[b]);
  }
}

// Whole-number samples across the sensor's range, from a fixed linear congruential sequence.
Frame sensor_noise() {
  Frame f;
  std::uint32_t state = 12345U;
  for (float& sample : f) {
    state = state * 1103515245U + 12345U;
    sample = static_cast<float>(static_cast<int>((state >> 8) % 65536U) - 32768);
  }
  return f;
}

Frame one_cycle_sine() {
  Frame f;
  for (int n = 0; n < n_bins; n++) {
    f[n] = static_cast<float>(std::sin(2.0 * pi * n / n_bins));
  }
  return f;
}

Frame impulse_at(int position) {
  Frame f{};
  f[position] = 1.0f;
  return f;
}

class SpectrumTest : public testing::Test {
 protected:
  void SetUp() override { WinFuncCal(0); }
};

TEST_F(SpectrumTest, ImpulseAtSampleZeroIsFlatWithZeroLogPower) {
  const Spectrum s = fft_cal(impulse_at(0));
  for (int b = 0; b < n_bins; b++) {
    SCOPED_TRACE(testing::Message() << "bin " << b);
    EXPECT_SAME_FLOAT(1.0f, s.re[b]);
    EXPECT_SAME_FLOAT(0.0f, s.im[b]);
    EXPECT_SAME_FLOAT(0.0f, s.log_power[b]);
  }
}

// Bin b of an impulse at sample 1 is the twiddle e^(-2 pi i b / 256) itself: the rounded table
// entries for b < 128 (added to the zero of the other half, which turns -0 into +0) and their
// exact negatives above. Bin 64 keeps the rounded cosine of a quarter turn as its real part.
TEST_F(SpectrumTest, ImpulseAtSampleOneGivesTheTwiddleTable) {
  const Spectrum s = fft_cal(impulse_at(1));
  for (int b = 0; b < n_bins / 2; b++) {
    SCOPED_TRACE(testing::Message() << "bin " << b);
    const float w1 = static_cast<float>(std::cos(twiddle_angle(b)));
    const float w2 = -static_cast<float>(std::sin(twiddle_angle(b)));
    EXPECT_SAME_FLOAT(w1 + 0.0f, s.re[b]);
    EXPECT_SAME_FLOAT(w2 + 0.0f, s.im[b]);
    EXPECT_SAME_FLOAT(-w1, s.re[b + n_bins / 2]);
    EXPECT_SAME_FLOAT(-w2, s.im[b + n_bins / 2]);
  }
  EXPECT_EQ(0xBF800000U, bits(s.im[64]));  // -1.0
  EXPECT_EQ(0x248D3132U, bits(s.re[64]));  // 6.1232343e-17
}

// Every sample equal to c: all of the energy in bin 0, bins 1 to 255 exactly zero.
TEST_F(SpectrumTest, ConstantFrameHasOnlyBinZero) {
  for (const float c : {1.0f, -3.0f, 1000.0f, 32767.0f, -32768.0f}) {
    SCOPED_TRACE(testing::Message() << "sample value " << c);
    Frame f;
    f.fill(c);
    const Spectrum s = fft_cal(f);
    EXPECT_SAME_FLOAT(256.0f * c, s.re[0]);
    EXPECT_SAME_FLOAT(0.0f, s.im[0]);
    EXPECT_SAME_FLOAT(log_power(256.0f * c, 0.0f), s.log_power[0]);
    for (int b = 1; b < n_bins; b++) {
      ASSERT_EQ(0.0f, s.re[b]) << "bin " << b;
      ASSERT_EQ(0.0f, s.im[b]) << "bin " << b;
      ASSERT_EQ(minus_infinity, s.log_power[b]) << "bin " << b;
    }
  }
}

TEST_F(SpectrumTest, AllZeroFrameIsMinusInfinityEverywhere) {
  const Spectrum s = fft_cal(Frame{});
  for (int b = 0; b < n_bins; b++) {
    ASSERT_EQ(minus_infinity, s.log_power[b]) << "bin " << b;
  }
}

// Negative-exponent convention: sin(2 pi n / 256) puts -128 i in bin 1 and +128 i in bin 255.
TEST_F(SpectrumTest, OneCycleSineLandsInBinsOneAndLast) {
  const Spectrum s = fft_cal(one_cycle_sine());
  EXPECT_NEAR(-128.0f, s.im[1], 1e-3f);
  EXPECT_NEAR(128.0f, s.im[255], 1e-3f);
  for (int b = 0; b < n_bins; b++) {
    if (b != 1 && b != 255) {
      EXPECT_LT(std::hypot(s.re[b], s.im[b]), 1e-3f) << "bin " << b;
    }
  }
  expect_same_spectrum(reference_spectrum(one_cycle_sine()), s);
}

TEST_F(SpectrumTest, SensorNoiseMatchesTheRecursiveTransformBitForBit) {
  expect_same_spectrum(reference_spectrum(sensor_noise()), fft_cal(sensor_noise()));
}

// Guards the reference itself: both transforms are the DFT up to single-precision rounding.
TEST_F(SpectrumTest, SensorNoiseIsTheDiscreteFourierTransform) {
  const Frame x = sensor_noise();
  const Spectrum s = fft_cal(x);
  double scale = 0.0;
  for (float sample : x) {
    scale += std::fabs(sample);
  }
  for (int b = 0; b < n_bins; b++) {
    std::complex<double> sum;
    for (int n = 0; n < n_bins; n++) {
      sum += static_cast<double>(x[n]) * std::polar(1.0, -2.0 * pi * n * b / n_bins);
    }
    EXPECT_NEAR(sum.real(), s.re[b], scale * 1e-6) << "bin " << b;
    EXPECT_NEAR(sum.imag(), s.im[b], scale * 1e-6) << "bin " << b;
  }
}

// The window multiplies each sample before the transform.
TEST_F(SpectrumTest, WindowIsAppliedBeforeTheTransform) {
  WinFuncCal(2);
  const Frame x = sensor_noise();
  Frame windowed;
  for (int n = 0; n < n_bins; n++) {
    windowed[n] = x[n] * WinFunc[n];
  }
  expect_same_spectrum(reference_spectrum(windowed), fft_cal(x));
}

}  // namespace
