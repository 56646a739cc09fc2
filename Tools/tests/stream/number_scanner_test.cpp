#include "number_scanner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quarvel::stream {
namespace {

struct Scan {
  std::size_t taken = 0;                                  // bytes the number took
  NumberScanner::Step stop = NumberScanner::Step::Taken;  // what happened at the next byte
  double value = 0.0;
  std::string text;  // the bytes the scanner says it took
};

// Feeds text and stops at the first byte not taken; a final "|" marks the end of input.
Scan scan(const std::string& text, int decimals) {
  NumberScanner scanner(decimals);
  Scan result;
  for (const char byte : text + "|") {
    result.stop = scanner.feed(byte);
    if (result.stop != NumberScanner::Step::Taken) {
      break;
    }
    ++result.taken;
  }
  result.text = scanner.text();
  if (result.stop == NumberScanner::Step::Complete) {
    result.value = scanner.value();
  }
  return result;
}

TEST(NumberScanner, AcceptsEveryFormTheFormatterPrints) {
  struct Case {
    const char* text;
    int decimals;
    double value;
  };
  const Case cases[] = {
      {"0.00", 2, 0.0},
      {"12.34", 2, 12.34},
      {"-3.50", 2, -3.5},
      {"0.12", 2, 0.12},
      {"123.456", 3, 123.456},
      {"-0.001", 3, -0.001},
      {"100", 0, 100.0},
      {"0", 0, 0.0},
      {"100000002004087734272.00", 2, 1.0e20f},
      {"340282346638528859811704183484516925440.00", 2, 3.4028234663852886e38},
  };
  for (const Case& c : cases) {
    const Scan result = scan(c.text, c.decimals);
    EXPECT_EQ(result.stop, NumberScanner::Step::Complete) << c.text;
    EXPECT_EQ(result.taken, std::string(c.text).size()) << c.text;
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(result.value, c.value) << c.text;
  }
}

TEST(NumberScanner, KeepsSignsOfZeroInfinityAndNan) {
  struct Case {
    const char* text;
    int decimals;
    bool negative;
    bool nan;
    bool inf;
  };
  const Case cases[] = {
      {"-0.00", 2, true, false, false}, {"-0", 0, true, false, false},
      {"inf", 2, false, false, true},   {"-inf", 2, true, false, true},
      {"nan", 3, false, true, false},   {"-nan", 0, true, true, false},
  };
  for (const Case& c : cases) {
    const Scan result = scan(c.text, c.decimals);
    ASSERT_EQ(result.stop, NumberScanner::Step::Complete) << c.text;
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(std::signbit(result.value), c.negative) << c.text;
    EXPECT_EQ(std::isnan(result.value), c.nan) << c.text;
    EXPECT_EQ(std::isinf(result.value), c.inf) << c.text;
  }
}

TEST(NumberScanner, EndsAfterTheLastDecimalAndLeavesTheNextByte) {
  // "%.2f" has exactly two decimals: a third digit belongs to what follows.
  EXPECT_EQ(scan("1.234", 2).taken, 4U);
  EXPECT_EQ(scan("1.234", 2).stop, NumberScanner::Step::Complete);
  // "%.0f" has no point: the point belongs to what follows.
  EXPECT_EQ(scan("99.5", 0).taken, 2U);
  EXPECT_EQ(scan("99.5", 0).stop, NumberScanner::Step::Complete);
  EXPECT_EQ(scan("infinity", 2).taken, 3U);
}

TEST(NumberScanner, RejectsFormsTheFormatterNeverPrints) {
  struct Case {
    const char* text;
    int decimals;
    std::size_t rejected_at;
  };
  const Case cases[] = {
      {"+1.00", 2, 0}, {"01.00", 2, 1},  {"1.0", 2, 3},  {"1e5", 2, 1}, {"1.e5", 2, 2},
      {".50", 2, 0},   {"--1.00", 2, 1}, {"-x", 2, 1},   {"NaN", 2, 0}, {"nAn", 2, 1},
      {"in", 2, 2},    {" 1.00", 2, 0},  {"1,00", 2, 1}, {"12", 3, 2},  {"-", 0, 1},
      {"1.5", 3, 3},   {"", 2, 0},
  };
  for (const Case& c : cases) {
    const Scan result = scan(c.text, c.decimals);
    EXPECT_EQ(result.stop, NumberScanner::Step::Rejected) << c.text;
    EXPECT_EQ(result.taken, c.rejected_at) << c.text;
  }
}

TEST(NumberScanner, LimitsTheIntegerPartToTheDigitsOfAFloat) {
  const std::string largest(NumberScanner::kMaxIntegerDigits, '9');
  EXPECT_EQ(scan(largest + ".00", 2).stop, NumberScanner::Step::Complete);
  const Scan too_long = scan(largest + "9.00", 2);
  EXPECT_EQ(too_long.stop, NumberScanner::Step::Rejected);
  EXPECT_EQ(too_long.taken, NumberScanner::kMaxIntegerDigits);
}

TEST(NumberScanner, SaysWhatItExpected) {
  NumberScanner scanner(3);
  for (const char byte : std::string("-12.3")) {
    scanner.feed(byte);
  }
  EXPECT_EQ(scanner.expected(), "digit 2 of 3 after the point");
  scanner.reset(2);
  scanner.feed('n');
  EXPECT_EQ(scanner.expected(), "\"a\" of \"nan\"");
}

}  // namespace
}  // namespace quarvel::stream
