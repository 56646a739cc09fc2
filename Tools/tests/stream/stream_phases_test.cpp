// Records in the order the monitor's phases allow, and what happens when they are not.
#include <gtest/gtest.h>

#include <string>

#include "parse_all.h"
#include "stream_builder.h"

namespace quarvel::stream {
namespace {

using testing::BuiltStream;
using testing::parse_all;
using testing::Parsed;

TEST(StreamPhases, FollowsLearningThenDetection) {
  const BuiltStream stream = testing::typical_stream(2);
  StreamParser parser;
  EXPECT_EQ(parser.phase().describe(), "waiting for the first record");
  parser.feed(stream.bytes.substr(0, stream.record_offsets[4]));
  EXPECT_EQ(parser.phase().describe(), "learning 3 of 10");
  parser.feed(stream.bytes.substr(stream.record_offsets[4],
                                  stream.record_offsets[11] - stream.record_offsets[4]));
  EXPECT_EQ(parser.phase().describe(), "learning done, reference line pending");
  parser.feed(stream.bytes.substr(stream.record_offsets[11]));
  EXPECT_EQ(parser.phase().describe(), "detecting, cycle 2");
}

TEST(StreamPhases, ReportsRecordsOutOfOrderOnceAndGoesOn) {
  const BuiltStream stream = testing::typical_stream(2);
  const auto& at = stream.record_offsets;
  const std::string learning = stream.bytes.substr(at[10], at[11] - at[10]);
  const std::string head = stream.bytes.substr(0, at[11]);
  const std::string tail = stream.bytes.substr(at[11]);
  const std::string detections = stream.bytes.substr(at[12]);
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t offset;
    std::string expected;
    std::string found;
  };
  const Case cases[] = {
      {"eleven learning records", head + learning + tail, at[11], "the reference line",
       "learning record"},
      {"no reference line", head + detections, at[11], "the reference line", "detection record"},
      {"detection during learning", stream.bytes.substr(0, at[5]) + detections, at[5],
       "learning record 5 of 10", "detection record"},
      {"the board restarted", stream.bytes + stream.bytes, stream.bytes.size(),
       "detection record 3", "greeting"},
      {"greeting missing", stream.bytes.substr(at[1]), 0, "the greeting or an identity error line",
       "learning record"},
      {"identity error after the greeting", testing::greeting() + testing::identity_error(0x33), 17,
       "learning record 1 of 10", "identity error line"},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse_all(c.bytes);
    ASSERT_EQ(parsed.violations.size(), 1U) << c.name;
    const Violation& violation = parsed.violations[0];
    EXPECT_EQ(violation.kind, Violation::Kind::Order) << c.name;
    EXPECT_EQ(violation.offset, c.offset) << c.name;
    EXPECT_EQ(violation.expected, c.expected) << c.name;
    EXPECT_EQ(violation.found, c.found) << c.name;
  }
}

TEST(StreamPhases, NumbersLearningAfreshAfterARestart) {
  const BuiltStream stream = testing::typical_stream(1);
  const Parsed parsed = parse_all(stream.bytes + stream.bytes.substr(0, stream.record_offsets[3]));
  const auto& last = std::get<LearningRecord>(parsed.records.back());
  EXPECT_EQ(last.number, 2);
  EXPECT_EQ(parsed.phase.describe(), "learning 2 of 10");
}

// The report quotes the accuracy's bytes, not the number they parse to: 10^23 is no double.
TEST(StreamPhases, AnAccuracyOutsideItsLimitsIsReportedAndTheRecordKept) {
  const BuiltStream stream = testing::typical_stream(0);
  const std::string record = testing::detection_record(testing::spectrum(5), 10.0f, 150.0f);
  ASSERT_EQ(record.substr(record.size() - 7), "150\r\n\r\n");
  for (const std::string accuracy : {"150", "100000000000000000000000", "-1", "-inf", "101"}) {
    const std::string changed = record.substr(0, record.size() - 7) + accuracy + "\r\n\r\n";
    const Parsed parsed = parse_all(stream.bytes + changed);
    ASSERT_EQ(parsed.violations.size(), 1U) << accuracy;
    EXPECT_EQ(parsed.violations[0].kind, Violation::Kind::Range) << accuracy;
    EXPECT_EQ(parsed.violations[0].offset, stream.bytes.size() + record.size() - 7) << accuracy;
    EXPECT_EQ(parsed.violations[0].found, "\"" + accuracy + "\"");
    EXPECT_TRUE(std::holds_alternative<DetectionRecord>(parsed.records.back())) << accuracy;
  }
}

TEST(StreamPhases, JoinsARunningStreamAtTheNextWholeRecord) {
  const BuiltStream stream = testing::typical_stream(3);
  const auto& at = stream.record_offsets;
  struct Case {
    std::size_t join;
    std::size_t first_record;  // index of the first record read
  };
  const Case cases[] = {
      {0, 0},         {5, 1},           {at[3], 3},        {at[3] + 2, 4},
      {at[4] - 3, 4}, {at[11] + 2, 12}, {at[13] - 60, 13}, {at[13] - 20, 13},
  };
  const Parsed clean = parse_all(stream.bytes);
  for (const Case& c : cases) {
    const Parsed parsed =
        parse_all(std::string_view(stream.bytes).substr(c.join), StreamParser::Start::MidStream);
    EXPECT_TRUE(parsed.violations.empty()) << c.join << ": " << parsed.violations[0].describe();
    EXPECT_FALSE(parsed.truncation) << c.join;
    ASSERT_EQ(parsed.records.size(), clean.records.size() - c.first_record) << c.join;
    EXPECT_EQ(kind_of(parsed.records[0]), kind_of(clean.records[c.first_record])) << c.join;
  }
  // Joined mid-learning, the learning records are not numbered, detection cycles count on.
  const Parsed joined =
      parse_all(std::string_view(stream.bytes).substr(at[3] + 2), StreamParser::Start::MidStream);
  EXPECT_FALSE(std::get<LearningRecord>(joined.records[0]).number);
  EXPECT_EQ(std::get<DetectionRecord>(joined.records.back()).cycle, 3U);
  EXPECT_EQ(joined.phase.describe(), "detecting, cycle 3");
}

}  // namespace
}  // namespace quarvel::stream
