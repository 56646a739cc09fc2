// Numbers written the way the monitor prints them: fixed-point with a given number of decimals,
// "inf", "-inf", "nan", "-nan", and a "-" on every value whose sign bit is set.
#ifndef QUARVEL_TOOLS_STREAM_NUMBER_FORMAT_H
#define QUARVEL_TOOLS_STREAM_NUMBER_FORMAT_H

#include <string>

namespace quarvel::stream {

// Decimals of each printed quantity.
inline constexpr int kValueDecimals = 2;
inline constexpr int kScoreDecimals = 3;
inline constexpr int kAccuracyDecimals = 0;

std::string format_number(double value, int decimals);

}  // namespace quarvel::stream

#endif  // QUARVEL_TOOLS_STREAM_NUMBER_FORMAT_H
