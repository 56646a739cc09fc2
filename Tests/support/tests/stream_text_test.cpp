// Number text as the target's newlib prints it: exact conversion with ties to even, signs of
// zeros kept, no exponent form, and NaN without the sign that x86 gives it.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "reference_stream.h"
#include "report_messages.h"

namespace quarvel::test {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

struct ValueCase {
  float value;
  const char* text;
};

TEST(StreamTextTest, ValueItemsRoundTiesToEvenAndKeepSigns) {
  const float negative_nan = -std::numeric_limits<float>::quiet_NaN();
  ASSERT_TRUE(std::signbit(negative_nan));
  for (const ValueCase& c : {
           ValueCase{0.125f, "0.12, "},
           ValueCase{0.375f, "0.38, "},
           ValueCase{-0.125f, "-0.12, "},
           ValueCase{0.005f, "0.00, "},  // rounded from the float, 0.00499999988...
           ValueCase{-0.004f, "-0.00, "},
           ValueCase{-0.0f, "-0.00, "},
           ValueCase{0.0f, "0.00, "},
           ValueCase{1.0e20f, "100000002004087734272.00, "},
           ValueCase{-FLT_MAX, "-340282346638528859811704183484516925440.00, "},
           ValueCase{inf, "inf, "},
           ValueCase{-inf, "-inf, "},
           ValueCase{std::numeric_limits<float>::quiet_NaN(), "nan, "},
           ValueCase{negative_nan, "nan, "},
       }) {
    StreamText text;
    text.print(message::value_item, static_cast<double>(c.value));
    EXPECT_EQ(c.text, text.bytes()) << "bits " << std::hex << std::bit_cast<std::uint32_t>(c.value);
  }
}

struct ScoreCase {
  float score;
  float accuracy;
  const char* text;
};

// "%.3f" and "%.0f" in the score line: ties at three decimals (1/16 is 0.0625) and at whole
// numbers go to the even digit; the accuracy never shows a point.
TEST(StreamTextTest, ScoreLineRoundsTiesToEven) {
  for (const ScoreCase& c : {
           ScoreCase{0.0625f, 2.5f, "\r\n    score = 0.062    accuracy = 2\r\n\r\n"},
           ScoreCase{-0.1875f, 3.5f, "\r\n    score = -0.188    accuracy = 4\r\n\r\n"},
           ScoreCase{42.0f, 99.5f, "\r\n    score = 42.000    accuracy = 100\r\n\r\n"},
           ScoreCase{-3.0f, 0.5f, "\r\n    score = -3.000    accuracy = 0\r\n\r\n"},
           ScoreCase{385.25f, 100.0f, "\r\n    score = 385.250    accuracy = 100\r\n\r\n"},
       }) {
    StreamText text;
    text.print(message::score_line, static_cast<double>(c.score), static_cast<double>(c.accuracy));
    EXPECT_EQ(c.text, text.bytes()) << "score " << c.score << ", accuracy " << c.accuracy;
  }
}

// The NaN that an invalid operation makes on this machine, in both places of the score line.
TEST(StreamTextTest, NanFromAnInvalidOperationPrintsAsOnTheTarget) {
  volatile float infinity = inf;
  const float made = infinity - infinity;
  ASSERT_TRUE(std::isnan(made));
  StreamText text;
  text.print(message::score_line, static_cast<double>(made), static_cast<double>(-made));
  text.print(message::reference_score, static_cast<double>(made));
  EXPECT_EQ(
      "\r\n    score = nan    accuracy = nan\r\n\r\n"
      "Learning process End. Reference Score is (nan)\r\n",
      text.bytes());
}

TEST(StreamTextTest, LinePrintAppendsNewline) {
  StreamText text;
  text.line(message::greeting_line);
  text.line(message::learning_end_line);
  EXPECT_EQ("Hello World !!!\r\n\r\n\r\n", text.bytes());
}

}  // namespace
}  // namespace quarvel::test
