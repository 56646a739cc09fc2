#include "stream_parser.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "number_format.h"
#include "parse_all.h"
#include "stream_builder.h"

namespace quarvel::stream {
namespace {

using testing::BuiltStream;
using testing::parse_all;
using testing::Parsed;

// The value the monitor printed for a float, read back from its text.
double as_printed(float value, int decimals) {
  return std::stod(format_number(static_cast<double>(value), decimals));
}

TEST(StreamParser, ReadsEveryRecordOfATypicalStream) {
  const BuiltStream stream = testing::typical_stream(4);
  const Parsed parsed = parse_all(stream.bytes);

  EXPECT_TRUE(parsed.violations.empty());
  EXPECT_FALSE(parsed.truncation);
  ASSERT_EQ(parsed.records.size(), 1U + 10U + 1U + 4U);
  EXPECT_EQ(parsed.phase.stage, Phase::Stage::Detecting);
  EXPECT_EQ(parsed.phase.detection_cycles, 4U);

  EXPECT_TRUE(std::holds_alternative<Greeting>(parsed.records[0]));
  for (int k = 1; k <= 10; ++k) {
    const auto& learning = std::get<LearningRecord>(parsed.records[static_cast<std::size_t>(k)]);
    EXPECT_EQ(learning.number, k);
    for (std::size_t bin = 0; bin < kBins; ++bin) {
      ASSERT_EQ(learning.values[bin], as_printed(stream.spectra[k - 1][bin], 2)) << k << " " << bin;
    }
  }
  const auto& reference = std::get<ReferenceLine>(parsed.records[11]);
  EXPECT_EQ(reference.score_ref, as_printed(stream.score_ref, 3));
  for (std::size_t n = 0; n < 4; ++n) {
    const auto& detection = std::get<DetectionRecord>(parsed.records[12 + n]);
    EXPECT_EQ(detection.cycle, n + 1);
    EXPECT_EQ(detection.score, as_printed(stream.scores[n], 3));
    EXPECT_EQ(detection.accuracy, as_printed(stream.accuracies[n], 0));
    EXPECT_EQ(detection.values, std::get<DetectionRecord>(parsed.records[12 + n]).values);
    EXPECT_EQ(detection.values[7], as_printed(stream.spectra[10 + n][7], 2));
  }
}

TEST(StreamParser, GivesEachRecordItsPlaceInTheStream) {
  const BuiltStream stream = testing::typical_stream(3);
  const Parsed parsed = parse_all(stream.bytes);
  ASSERT_EQ(parsed.records.size(), stream.record_offsets.size());
  for (std::size_t i = 0; i < parsed.records.size(); ++i) {
    const RecordPosition& position = position_of(parsed.records[i]);
    const std::size_t end =
        i + 1 < stream.record_offsets.size() ? stream.record_offsets[i + 1] : stream.bytes.size();
    EXPECT_EQ(position.offset, stream.record_offsets[i]);
    EXPECT_EQ(position.length, end - stream.record_offsets[i]);
    EXPECT_EQ(position.ordinal, i + 1);
  }
  EXPECT_EQ(position_of(parsed.records[0]).length, 17U);  // "Hello World !!!" CR LF
}

TEST(StreamParser, DeliversTheSameWhateverTheChunksAndAsSoonAsARecordEnds) {
  const BuiltStream stream = testing::typical_stream(2);
  const Parsed whole = parse_all(stream.bytes);
  for (const std::size_t chunk : {1U, 7U, 4096U}) {
    const Parsed parts = parse_all(stream.bytes, StreamParser::Start::AtBeginning, chunk);
    ASSERT_EQ(parts.records.size(), whole.records.size()) << chunk;
    for (std::size_t i = 0; i < whole.records.size(); ++i) {
      EXPECT_EQ(position_of(parts.records[i]).offset, position_of(whole.records[i]).offset);
    }
  }
  // The greeting is delivered with its final LF, not when the next record begins.
  StreamParser parser;
  EXPECT_TRUE(parser.feed(stream.bytes.substr(0, 16)).empty());
  EXPECT_EQ(parser.feed(stream.bytes.substr(16, 1)).size(), 1U);
}

TEST(StreamParser, ReadsTheNumberFormsOfTheStreamExactly) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  testing::FloatSpectrum values = testing::spectrum(1);
  const float forms[] = {kInf,   -kInf,  kNan,    -kNan,   -0.0f,    -0.004f,
                         0.125f, 0.375f, 1.0e20f, FLT_MAX, -FLT_MAX, 0.0f};
  std::copy(std::begin(forms), std::end(forms), values.begin());
  const std::string head = testing::typical_stream(0).bytes;
  const std::string bytes = head + testing::detection_record(values, kNan, 99.5f);

  const Parsed parsed = parse_all(bytes);
  ASSERT_TRUE(parsed.violations.empty()) << parsed.violations[0].describe();
  ASSERT_EQ(parsed.records.size(), 13U);
  const auto& record = std::get<DetectionRecord>(parsed.records[12]);
  const auto& v = record.values;
  EXPECT_TRUE(std::isinf(v[0]) && v[0] > 0);
  EXPECT_TRUE(std::isinf(v[1]) && v[1] < 0);
  EXPECT_TRUE(std::isnan(v[2]) && !std::signbit(v[2]));
  EXPECT_TRUE(std::isnan(v[3]) && std::signbit(v[3]));
  EXPECT_TRUE(v[4] == 0.0 && std::signbit(v[4]));  // "-0.00"
  EXPECT_TRUE(v[5] == 0.0 && std::signbit(v[5]));  // -0.004 prints as "-0.00"
  EXPECT_EQ(v[6], 0.12);                           // ties go to the even digit
  EXPECT_EQ(v[7], 0.38);
  EXPECT_EQ(v[8], static_cast<double>(1.0e20f));  // all 21 integer digits
  EXPECT_EQ(v[9], static_cast<double>(FLT_MAX));
  EXPECT_EQ(v[10], -static_cast<double>(FLT_MAX));
  EXPECT_TRUE(v[11] == 0.0 && !std::signbit(v[11]));
  EXPECT_TRUE(std::isnan(record.score));
  EXPECT_EQ(record.accuracy, 100.0);
  // What was read prints back to the very bytes of the stream.
  std::string reprinted;
  for (const double value : v) {
    reprinted += format_number(value, 2) + ", ";
  }
  EXPECT_EQ(bytes.substr(head.size(), reprinted.size()), reprinted);
}

TEST(StreamParser, ReadsAnIdentityErrorStream) {
  const std::string bytes =
      testing::identity_error(0x0a) + testing::identity_error(0xff) + testing::identity_error(0x00);
  const Parsed parsed = parse_all(bytes);
  EXPECT_TRUE(parsed.violations.empty());
  ASSERT_EQ(parsed.records.size(), 3U);
  EXPECT_EQ(std::get<IdentityErrorLine>(parsed.records[0]).identity, 0x0a);
  EXPECT_EQ(std::get<IdentityErrorLine>(parsed.records[1]).identity, 0xff);
  EXPECT_EQ(position_of(parsed.records[1]).length, 37U);
  EXPECT_EQ(parsed.phase.stage, Phase::Stage::IdentityError);
  EXPECT_EQ(parsed.phase.identity_errors, 3U);

  const Parsed upper =
      parse_all(testing::identity_error(0x0a) + "Error: who_am_i not recognized (0A)\r\n");
  ASSERT_EQ(upper.violations.size(), 1U);
  EXPECT_EQ(upper.violations[0].offset, 37U + 33U);
  EXPECT_EQ(upper.violations[0].expected,
            "lowercase hexadecimal digit 2 of 2 of the identity byte");
}

TEST(StreamParser, ReportsTheFirstWrongByteWithWhatWasExpected) {
  const BuiltStream stream = testing::typical_stream(1);
  struct Case {
    std::size_t record;  // index into the records, 0 = greeting
    std::size_t at;      // offset of the changed byte in the record
    char byte;
    std::string expected_part;
    std::string context;
  };
  const std::size_t dot =
      stream.bytes.find('.', stream.record_offsets[2]) - stream.record_offsets[2];
  const Case cases[] = {
      {0, 6, 'w', "\"W\" of the greeting", "greeting"},
      {2, dot, 'x', "a digit or \".\" for value 1 of 256", "learning record 2 of 10"},
      {2, dot + 3, ';', "\",\" of \", \" after value 1 of 256", "learning record 2 of 10"},
      {11, 42, 'x', "a number (a digit, \"-\", \"inf\" or \"nan\") in the reference score",
       "reference line"},
      {12, stream.bytes.size() - stream.record_offsets[12] - 7, 'A', "in the accuracy",
       "detection record 1"},
  };
  for (const Case& c : cases) {
    std::string bytes = stream.bytes;
    const std::size_t offset = stream.record_offsets[c.record] + c.at;
    bytes[offset] = c.byte;
    const Parsed parsed = parse_all(bytes);
    ASSERT_EQ(parsed.violations.size(), 1U) << c.context;
    const Violation& violation = parsed.violations[0];
    EXPECT_EQ(violation.kind, Violation::Kind::Grammar);
    EXPECT_EQ(violation.offset, offset) << violation.describe();
    EXPECT_EQ(violation.record, c.record + 1) << violation.describe();
    EXPECT_EQ(violation.context, c.context) << violation.describe();
    EXPECT_NE(violation.expected.find(c.expected_part), std::string::npos) << violation.describe();
    EXPECT_EQ(parsed.records.size(), stream.record_offsets.size() - 1);
  }
}

}  // namespace
}  // namespace quarvel::stream
