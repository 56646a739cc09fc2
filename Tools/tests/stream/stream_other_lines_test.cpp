// Lines between records that are no record (a firmware's own prints): reported as other lines,
// never a violation, and the records around them read and numbered as without them; unless the
// line reads as a record whose first byte went wrong.
#include <gtest/gtest.h>

#include <string>

#include "parse_all.h"
#include "stream_builder.h"
#include "stream_summary.h"

namespace quarvel::stream {
namespace {

using testing::parse_all;

// The stream with `line` (and CR LF) after every record.
std::string with_line_after_each_record(const testing::BuiltStream& stream,
                                        const std::string& line) {
  std::string bytes;
  for (std::size_t r = 0; r < stream.record_offsets.size(); ++r) {
    const std::size_t end =
        r + 1 < stream.record_offsets.size() ? stream.record_offsets[r + 1] : stream.bytes.size();
    bytes += stream.bytes.substr(stream.record_offsets[r], end - stream.record_offsets[r]);
    bytes += line + "\r\n";
  }
  return bytes;
}

TEST(StreamOtherLines, AreReportedAndShiftNoRecord) {
  const testing::BuiltStream stream = testing::typical_stream(13);
  const auto clean = parse_all(stream.bytes);
  const std::string lines[] = {
      "ALARM: machine changed",
      "  indented, with a comma",
      "x=1, y=2, z=3",
      "#",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::string bytes = with_line_after_each_record(stream, line);
    for (const std::size_t chunk : {std::string_view::npos, std::size_t{1}}) {
      const auto parsed = parse_all(bytes, StreamParser::Start::AtBeginning, chunk);
      EXPECT_TRUE(parsed.violations.empty()) << parsed.violations.front().describe();
      ASSERT_EQ(parsed.records.size(), clean.records.size());
      for (std::size_t r = 0; r < parsed.records.size(); ++r) {
        EXPECT_EQ(kind_of(parsed.records[r]), kind_of(clean.records[r]));
        EXPECT_EQ(position_of(parsed.records[r]).ordinal, r + 1);
        if (const auto* detection = std::get_if<DetectionRecord>(&parsed.records[r])) {
          EXPECT_EQ(detection->cycle, std::get<DetectionRecord>(clean.records[r]).cycle);
        }
      }
      EXPECT_EQ(parsed.phase.describe(), "detecting, cycle 13");
      ASSERT_EQ(parsed.other_lines.size(), stream.record_offsets.size());
      const OtherLine& first = parsed.other_lines.front();
      EXPECT_EQ(first.text, line);
      EXPECT_EQ(first.offset, stream.record_offsets[1]);
      EXPECT_EQ(first.length, line.size() + 2);
    }
  }
}

TEST(StreamOtherLines, AreCountedApartInTheSummary) {
  const testing::BuiltStream stream = testing::typical_stream(2);
  StreamParser parser;
  StreamSummary summary;
  for (const auto& event : parser.feed(with_line_after_each_record(stream, "ALARM"))) {
    summary.add(event);
  }
  summary.close(parser.phase(), parser.bytes_read(), parser.finish());
  EXPECT_TRUE(summary.valid());
  EXPECT_EQ(summary.other_lines(), 14U);
  EXPECT_NE(summary.describe().find(" detection, 0 identity-error), 14 other lines, 0 violations,"),
            std::string::npos)
      << summary.describe();
}

// A line that reads as a record with its first byte changed or lost is that record, damaged:
// one violation at its first byte, and the phase goes on as if it had been read.
TEST(StreamOtherLines, ALineThatReadsAsADamagedRecordIsAViolation) {
  const testing::BuiltStream stream = testing::typical_stream(2);
  const std::size_t learning = stream.record_offsets[3];
  const std::size_t detection = stream.record_offsets[12];
  struct Case {
    const char* what;
    std::size_t at;  // the record's first byte
    std::string replacement;
    std::size_t removed;
  };
  const Case cases[] = {
      {"greeting, first byte changed", 0, "J", 1},
      {"greeting, first byte lost", 0, "", 1},
      {"reference line, first byte changed", stream.record_offsets[11], "l", 1},
      {"learning record, first byte changed", learning, "#", 1},
      {"detection record, first byte changed", detection, "!", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = stream.bytes;
    bytes.replace(c.at, c.removed, c.replacement);
    const auto parsed = parse_all(bytes);
    ASSERT_EQ(parsed.violations.size(), 1U);
    EXPECT_EQ(parsed.violations[0].offset, c.at);
    EXPECT_TRUE(parsed.other_lines.empty());
    EXPECT_EQ(parsed.records.size(), 13U);
    EXPECT_EQ(parsed.phase.describe(), "detecting, cycle 2");
  }
}

}  // namespace
}  // namespace quarvel::stream
