// WinFuncCal: end values, peaks and symmetry of the six shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "app.h"
#include "float_bits.h"

namespace {

constexpr int last = DATA_INPUT_USER - 1;

enum Code {
  rectangular = 0,
  hamming = 1,
  hann = 2,
  blackman = 3,
  blackman_harris = 4,
  triangular = 5
};

float max_weight() {
  return *std::max_element(WinFunc, WinFunc + DATA_INPUT_USER);
}

TEST(WindowTest, UnknownCodesGiveTheRectangle) {
  for (const int code : {0, -1, 6, 1000}) {
    SCOPED_TRACE(testing::Message() << "code " << code);
    WinFuncCal(hann);  // a different shape first: every entry must be rewritten
    WinFuncCal(code);
    for (int i = 0; i < DATA_INPUT_USER; i++) {
      ASSERT_EQ(bits(1.0f), bits(WinFunc[i])) << "entry " << i;
    }
  }
}

struct EndCase {
  int code;
  std::uint32_t end_bits;  // both end entries
  const char* value;
};

// Ends as combined in double and rounded once: Hamming 0.54 - 0.46, Hann exactly 0, Blackman
// (0.42 - 0.5) + 0.08 = -2^-56 (not zero), triangular exactly 0.
TEST(WindowTest, EndEntries) {
  for (const EndCase& c :
       {EndCase{hamming, 0x3DA3D70AU, "0.08"}, EndCase{hann, 0x0U, "0"},
        EndCase{blackman, 0xA3800000U, "-1.3877788e-17"}, EndCase{triangular, 0x0U, "0"}}) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << ", expected " << c.value);
    WinFuncCal(c.code);
    EXPECT_EQ(c.end_bits, bits(WinFunc[0]));
    EXPECT_EQ(c.end_bits, bits(WinFunc[last]));
  }
}

// Evaluated at sample centres, Blackman-Harris never reaches zero: its ends are about 6.2e-5.
TEST(WindowTest, BlackmanHarrisHasNoZeroEntry) {
  WinFuncCal(blackman_harris);
  EXPECT_NEAR(6.2e-5f, WinFunc[0], 0.1e-5f);
  EXPECT_EQ(bits(WinFunc[0]), bits(WinFunc[last]));
  for (int i = 0; i < DATA_INPUT_USER; i++) {
    ASSERT_GT(WinFunc[i], 0.0f) << "entry " << i;
  }
}

TEST(WindowTest, TriangularPeaksAt254Over255AndRisesByTwoOver255) {
  WinFuncCal(triangular);
  const float peak = static_cast<float>(254.0 / 255.0);
  EXPECT_SAME_FLOAT(peak, WinFunc[127]);
  EXPECT_SAME_FLOAT(peak, WinFunc[128]);
  EXPECT_SAME_FLOAT(peak, max_weight());
  EXPECT_SAME_FLOAT(static_cast<float>(2.0 / 255.0), WinFunc[1]);
  EXPECT_SAME_FLOAT(static_cast<float>(100.0 / 255.0), WinFunc[50]);
}

// The cosine shapes peak in the middle close to 1 (the sum of their coefficients).
TEST(WindowTest, CosineShapesPeakNearOneInTheMiddle) {
  for (const int code : {hamming, hann, blackman, blackman_harris}) {
    SCOPED_TRACE(testing::Message() << "code " << code);
    WinFuncCal(code);
    EXPECT_NEAR(1.0f, max_weight(), 1e-4f);
    EXPECT_TRUE(WinFunc[127] == max_weight() || WinFunc[128] == max_weight());
  }
}

// Entry i equals entry 255 - i: exactly for the triangle, to the last bit for the cosines.
TEST(WindowTest, EveryShapeIsSymmetric) {
  for (const int code : {rectangular, hamming, hann, blackman, blackman_harris, triangular}) {
    SCOPED_TRACE(testing::Message() << "code " << code);
    WinFuncCal(code);
    const std::int64_t allowed_ulps = code == triangular || code == rectangular ? 0 : 1;
    for (int i = 0; i < DATA_INPUT_USER / 2; i++) {
      const std::int64_t apart = std::llabs(static_cast<std::int64_t>(bits(WinFunc[i])) -
                                            static_cast<std::int64_t>(bits(WinFunc[last - i])));
      ASSERT_LE(apart, allowed_ulps) << "entries " << i << " and " << last - i << ": " << WinFunc[i]
                                     << " vs " << WinFunc[last - i];
    }
  }
}

}  // namespace
