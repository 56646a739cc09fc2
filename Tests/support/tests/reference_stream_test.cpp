// The host reference stream: the firmware's record framing byte for byte, values from the
// right frames in the controller's order, and numbers printed as the target's newlib prints them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "reference_stream.h"

namespace quarvel::test {
namespace {

constexpr int values_per_line = 256;

// Splits a stream along the firmware's grammar, failing the test at the first byte that does
// not fit: greeting, ten learning records, reference line, detection records.
class StreamReader {
 public:
  explicit StreamReader(std::string_view stream) : rest_(stream) {}

  void expect(std::string_view literal) {
    ASSERT_EQ(literal, rest_.substr(0, literal.size())) << "at offset " << offset_;
    advance(literal.size());
  }

  // 256 "N, " items; their numbers go to values.
  void read_value_line(std::vector<std::string>& values) {
    values.clear();
    for (int i = 0; i < values_per_line; i++) {
      const std::size_t end = rest_.find(", ");
      ASSERT_NE(std::string_view::npos, end) << "value " << i << " unterminated at " << offset_;
      const std::string_view number = rest_.substr(0, end);
      ASSERT_TRUE(is_number(number, 2)) << "value " << i << " is \"" << number << "\"";
      values.emplace_back(number);
      advance(end + 2);
    }
  }

  // A number with the given decimals up to the terminator, which is consumed.
  void read_number(int decimals, std::string_view terminator, std::string& number) {
    const std::size_t end = rest_.find(terminator);
    ASSERT_NE(std::string_view::npos, end) << "no \"" << terminator << "\" after " << offset_;
    number = rest_.substr(0, end);
    ASSERT_TRUE(is_number(number, decimals)) << "\"" << number << "\" at " << offset_;
    advance(end + terminator.size());
  }

  bool at_end() const { return rest_.empty(); }

 private:
  // "%.nf" text of a finite value, or inf, -inf, nan.
  static bool is_number(std::string_view text, int decimals) {
    if (text == "inf" || text == "-inf" || text == "nan") {
      return true;
    }
    if (!text.empty() && text.front() == '-') {
      text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    const std::string_view whole = decimals == 0 ? text : text.substr(0, point);
    if (decimals > 0 && (point == std::string_view::npos ||
                         text.size() - point - 1 != static_cast<std::size_t>(decimals))) {
      return false;
    }
    const std::string_view digits = decimals == 0 ? text : text.substr(point + 1);
    const auto all_digits = [](std::string_view s) {
      return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return all_digits(whole) && all_digits(digits) && (whole.size() == 1 || whole.front() != '0');
  }

  void advance(std::size_t count) {
    rest_.remove_prefix(count);
    offset_ += count;
  }

  std::string_view rest_;
  std::size_t offset_ = 0;
};

struct ParsedStream {
  std::vector<std::vector<std::string>> learning;
  std::string reference_score;
  std::vector<std::vector<std::string>> detection;
  std::vector<std::string> scores;
  std::vector<std::string> accuracies;
};

void parse(const std::string& stream, int detection_records, ParsedStream& parsed) {
  StreamReader reader(stream);
  ASSERT_NO_FATAL_FAILURE(reader.expect("Hello World !!!\r\n"));
  parsed.learning.resize(10);
  for (auto& values : parsed.learning) {
    ASSERT_NO_FATAL_FAILURE(reader.read_value_line(values));
    ASSERT_NO_FATAL_FAILURE(reader.expect("\r\n\r\n"));
  }
  ASSERT_NO_FATAL_FAILURE(reader.expect("Learning process End. Reference Score is ("));
  ASSERT_NO_FATAL_FAILURE(reader.read_number(3, ")\r\n", parsed.reference_score));
  parsed.detection.resize(static_cast<std::size_t>(detection_records));
  for (auto& values : parsed.detection) {
    ASSERT_NO_FATAL_FAILURE(reader.read_value_line(values));
    ASSERT_NO_FATAL_FAILURE(reader.expect("\r\n    score = "));
    ASSERT_NO_FATAL_FAILURE(reader.read_number(3, "    accuracy = ", parsed.scores.emplace_back()));
    ASSERT_NO_FATAL_FAILURE(reader.read_number(0, "\r\n\r\n", parsed.accuracies.emplace_back()));
  }
  EXPECT_TRUE(reader.at_end()) << "bytes after the last detection record";
}

// Frames whose Z axis is constant: bin 0 has power (256 c)^2, every other bin none (-inf).
std::vector<Sample> constant_frames(const std::vector<std::int32_t>& levels) {
  std::vector<FrameSpec> specs;
  specs.reserve(levels.size());
  for (const std::int32_t level : levels) {
    specs.push_back(constant_frame(level));
  }
  return generate_frames(specs);
}

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; i++) {
    out += text;
  }
  return out;
}

TEST(ReferenceStreamTest, RecordsFollowTheFirmwaresFraming) {
  std::vector<FrameSpec> specs;
  specs.reserve(13U);
  for (std::uint32_t k = 0; k < 13; k++) {
    specs.push_back(tone_frame(80U * phase_step_per_bin + 77U, 8000, 300, 11U + k));
  }
  const std::vector<Sample> samples = generate_frames(specs);
  for (const int records : {0, 3}) {
    ParsedStream parsed;
    ASSERT_NO_FATAL_FAILURE(parse(reference_stream(samples, records), records, parsed));
    // A tone with noise: finite values and a finite score in every record.
    EXPECT_NE("nan", parsed.reference_score);
    for (std::size_t r = 0; r < parsed.scores.size(); r++) {
      EXPECT_NE("nan", parsed.scores[r]) << "record " << r;
      EXPECT_EQ("100", parsed.accuracies[r]) << "record " << r << ": the same tone as learned";
    }
  }
}

// Only the Z axis is analysed, and the stream ends with the records asked for.
TEST(ReferenceStreamTest, DependsOnTheZAxisOnly) {
  std::vector<Sample> samples = generate_frames(
      std::vector<FrameSpec>(11, tone_frame(60U * phase_step_per_bin + 5U, 5000, 100, 3U)));
  const std::string stream = reference_stream(samples, 1);
  for (std::size_t i = 0; i < samples.size(); i++) {
    samples[i].x = static_cast<std::int16_t>(i * 7919U);
    samples[i].y = static_cast<std::int16_t>(-samples[i].y);
  }
  EXPECT_EQ(stream, reference_stream(samples, 1));
}

// A constant frame of 100 counts: bin 0 is log10(25600^2) / 10 = 0.8816..., bins 1 to 255
// are -inf / 10. The ten-frame sum is 8.816...; the reference and every score are NaN, printed
// as the target prints its default NaN.
TEST(ReferenceStreamTest, ConstantFramesGiveMinusInfinityAndNan) {
  const std::string stream =
      reference_stream(constant_frames(std::vector<std::int32_t>(12, 100)), 2);
  const std::string tail = repeated("-inf, ", values_per_line - 1) + "\r\n\r\n";
  std::string expected = "Hello World !!!\r\n";
  for (const char* bin0 :
       {"0.88", "1.76", "2.64", "3.53", "4.41", "5.29", "6.17", "7.05", "7.93", "8.82"}) {
    expected += std::string(bin0) + ", " + tail;
  }
  expected += "Learning process End. Reference Score is (nan)\r\n";
  const std::string detection = "8.82, " + repeated("-inf, ", values_per_line - 1) +
                                "\r\n    score = nan    accuracy = nan\r\n\r\n";
  expected += detection + detection;
  EXPECT_EQ(expected, stream);
}

// Frame k is samples 256k to 256k + 255 and lands in ring row k mod 3 in detection: the first
// detection cycle averages the new frame with learning captures 2 and 3, the second with capture
// 3, the third with detection frames only. With L(c) = log10((256 c)^2): L(1) = 4.816...,
// L(10) = 6.816..., L(1000) = 10.816....
TEST(ReferenceStreamTest, FramesEnterInOrderAndTheRingAveragesThree) {
  std::vector<std::int32_t> levels(13, 1);
  levels[0] = 10;
  levels[1] = 1000;
  levels[2] = 10;
  ParsedStream parsed;
  ASSERT_NO_FATAL_FAILURE(parse(reference_stream(constant_frames(levels), 3), 3, parsed));
  EXPECT_EQ("0.68", parsed.learning[0][0]);   // L(10) / 10
  EXPECT_EQ("1.76", parsed.learning[1][0]);   // (L(10) + L(1000)) / 10
  EXPECT_EQ("2.44", parsed.learning[2][0]);   // (L(10) + L(1000) + L(10)) / 10
  EXPECT_EQ("7.48", parsed.detection[0][0]);  // (L(1) + L(1000) + L(10)) / 3
  EXPECT_EQ("5.48", parsed.detection[1][0]);  // (L(1) + L(1) + L(10)) / 3
  EXPECT_EQ("4.82", parsed.detection[2][0]);  // L(1)
}

TEST(ReferenceStreamTest, RefusesTooFewSamples) {
  const std::vector<Sample> samples = constant_frames(std::vector<std::int32_t>(11, 5));
  EXPECT_NO_THROW(reference_stream(samples, 1));
  EXPECT_THROW(reference_stream(samples, 2), std::invalid_argument);
  EXPECT_THROW(reference_stream(std::span<const Sample>(samples).first(samples.size() - 1), 1),
               std::invalid_argument);
  EXPECT_THROW(reference_stream(samples, -1), std::invalid_argument);
}

TEST(ReferenceStreamTest, IdentityErrorLinesCarryTheByteInTwoHexDigits) {
  EXPECT_EQ("Error: who_am_i not recognized (0a)\r\nError: who_am_i not recognized (0a)\r\n",
            identity_error_stream(0x0AU, 2));
  EXPECT_EQ("Error: who_am_i not recognized (ff)\r\n", identity_error_stream(0xFFU, 1));
  EXPECT_EQ("Error: who_am_i not recognized (00)\r\n", identity_error_stream(0x00U, 1));
  EXPECT_EQ(37U * 5U, identity_error_stream(0x21U, 5).size());
  EXPECT_EQ("", identity_error_stream(0x21U, 0));
}

}  // namespace
}  // namespace quarvel::test
