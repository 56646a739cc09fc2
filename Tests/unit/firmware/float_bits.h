// Bit-level comparison of single-precision results: the firmware's numerics are specified to
// the last bit, so tests compare patterns, not "near" values.
#ifndef QUARVEL_TESTS_FLOAT_BITS_H
#define QUARVEL_TESTS_FLOAT_BITS_H

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

inline std::uint32_t bits(float value) {
  return std::bit_cast<std::uint32_t>(value);
}

// Same bit pattern; -0 differs from +0 and every NaN pattern is its own value.
#define EXPECT_SAME_FLOAT(expected, actual) EXPECT_EQ(bits(expected), bits(actual))

// An invalid operation (inf - inf, inf / inf, 0 x inf) yields the processor's default NaN. Its sign
// differs: x86 sets it (glibc prints "-nan"), the M4F clears it (newlib prints "nan"). The sign
// is the FPU's, not the code's, so host tests accept a NaN of either sign.
#define EXPECT_DEFAULT_NAN(actual) EXPECT_TRUE(std::isnan(actual)) << "value " << (actual)

#endif  // QUARVEL_TESTS_FLOAT_BITS_H
