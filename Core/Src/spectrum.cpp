// Spectrum analyser: windowed 256-point radix-2 decimation-in-time FFT in single precision,
// with the base-10 logarithm of each bin's power.
#include <cmath>

#include "app.h"

extern "C" void FftCal(const float* iW, float* oR, float* oI, float* oP) {
  const int N = DATA_INPUT_USER;
  int P = 0;
  for (int n = N; n > 1; n /= 2) {
    P++;
  }
  const int N_2 = N / 2;

  float fReal[DATA_INPUT_USER];
  float fImag[DATA_INPUT_USER];
  float tri[DATA_INPUT_USER];  // cosines in 0..N_2-1, negated sines in N_2..N-1

  for (int i = 0; i < N; i++) {
    fReal[i] = iW[i] * WinFunc[i];
    fImag[i] = 0.0f;
  }

  for (int i = 0; i < N_2; i++) {
    const double theta = (static_cast<double>(2 * i) * 3.141592653589793) / static_cast<double>(N);
    tri[i] = static_cast<float>(std::cos(theta));
    tri[N_2 + i] = -static_cast<float>(std::sin(theta));
  }

  // Bit-reversed order. The imaginary parts are all zero here, so only the real parts move.
  int j = 0;
  for (int i = 0; i <= N - 2; i++) {
    if (i < j) {
      const float t1 = fReal[i];
      fReal[i] = fReal[j];
      fReal[j] = t1;
    }
    int k = N_2;
    while (k <= j) {
      j = j - k;
      k = k / 2;
    }
    j = j + k;
  }

  for (int s = 1; s <= P; s++) {
    const int m = static_cast<int>(std::pow(2.0, s));
    const int h = m / 2;
    for (j = 0; j < h; j++) {
      const int twiddle = (N / m) * j;
      const float w1 = tri[twiddle];
      const float w2 = tri[N_2 + twiddle];
      for (int k = j; k < N; k += m) {
        const int kp = k + h;
        const float s1 = (fReal[kp] * w1) - (fImag[kp] * w2);
        const float s2 = (fReal[kp] * w2) + (fImag[kp] * w1);
        const float t1 = s1 + fReal[k];
        fReal[kp] = fReal[k] - s1;
        fReal[k] = t1;
        const float t2 = s2 + fImag[k];
        fImag[kp] = fImag[k] - s2;
        fImag[k] = t2;
      }
    }
  }

  for (int i = 0; i < N; i++) {
    oR[i] = fReal[i];
    oI[i] = fImag[i];
    const float power = (fReal[i] * fReal[i]) + (fImag[i] * fImag[i]);
    oP[i] = static_cast<float>(std::log10(static_cast<double>(power)));
  }
}
