// The tests' own reader of whole monitor streams: it splits a stream that follows the layout
// into its number texts and record ends, and names the first byte of one that does not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_layout.h"

namespace quarvel::test {
namespace {

// One record's 256 value texts, each followed by its separator, the last one too. Even bins hold
// "-1.25" and odd bins "inf", so bin 0 and bin 255 differ, and a dropped or shifted value would
// show at either end.
std::string value_line() {
  std::string values;
  for (int i = 0; i < 256; ++i) {
    values += i % 2 == 0 ? "-1.25, " : "inf, ";
  }
  return values;
}

const std::string kValues = value_line();
const std::string kGreeting = "Hello World !!!\r\n";
const std::string kReference = "Learning process End. Reference Score is (0.123)\r\n";
// The leading CR LF ends the value line, so this follows kValues directly, with no line end
// between them.
const std::string kScoreLine = "\r\n    score = -0.500    accuracy = 100\r\n\r\n";

std::string whole_stream() {
  std::string text = kGreeting;
  for (int i = 0; i < 10; ++i) {
    text += kValues + "\r\n\r\n";
  }
  return text + kReference + kValues + kScoreLine;
}

// Replaces the last occurrence, so a text that every record holds is changed in the detection
// record only, after ten whole learning records. `from` must occur in `text`: otherwise rfind
// gives npos and replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.rfind(from), from.size(), to);
}

TEST(StreamLayout, SplitsAWholeStreamIntoTextsAndRecordEnds) {
  const std::string text = whole_stream();
  const StreamLayout layout = split_stream(text);
  EXPECT_EQ(layout.error, "");
  ASSERT_EQ(layout.learning.size(), 10U);
  ASSERT_EQ(layout.detections.size(), 1U);
  EXPECT_EQ(layout.learning[3][0], "-1.25");
  EXPECT_EQ(layout.learning[3][255], "inf");
  EXPECT_EQ(layout.reference_score, "0.123");
  EXPECT_EQ(layout.detections[0].values, layout.learning[0]);
  EXPECT_EQ(layout.detections[0].score, "-0.500");
  EXPECT_EQ(layout.detections[0].accuracy, "100");
  // The 4 is the CR LF CR LF after the values: 128 * (7 + 5) + 4 = 1540 bytes.
  const std::size_t learning_record = kValues.size() + 4;
  ASSERT_EQ(layout.record_ends.size(), 11U);
  EXPECT_EQ(layout.record_ends[0], kGreeting.size() + learning_record);
  // The tenth end lies before the reference line, which therefore adds nothing here.
  EXPECT_EQ(layout.record_ends[9], kGreeting.size() + 10 * learning_record);
  EXPECT_EQ(layout.record_ends[10], text.size());
}

// Each break falls in the last record it touches; the records before it are kept.
TEST(StreamLayout, FlagsWhatBreaksTheLayoutAndKeepsTheWholeRecordsBeforeIt) {
  const std::string good = whole_stream();
  // The greeting occurs once, at the start, so breaking it leaves 0 records. Appended bytes leave
  // all 11 whole and are themselves the error.
  const struct {
    const char* what;
    std::string text;
    std::size_t whole_records;  // learning and detection records read before the break
  } cases[] = {
      {"greeting without CR", replaced(good, "!!!\r\n", "!!!\n"), 0},
      {"value with one decimal", replaced(good, "-1.25, ", "-1.5, "), 10},
      {"value with a leading zero", replaced(good, "-1.25, ", "-01.25, "), 10},
      {"value with a sign on nan", replaced(good, "inf, ", "-nan, "), 10},
      {"separator without its space", replaced(good, "inf, ", "inf,"), 10},
      {"score with two decimals", replaced(good, "-0.500", "-0.50"), 10},
      {"accuracy with a point", replaced(good, "= 100", "= 100."), 10},
      {"record end without its empty line", replaced(good, "100\r\n\r\n", "100\r\n"), 10},
      {"stream cut inside a record", good.substr(0, good.size() - 1), 10},
      {"bytes after the last record", good + "1.00, ", 11},
      {"identity error line", "Error: who_am_i not recognized (0a)\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StreamLayout layout = split_stream(c.text);
    EXPECT_NE(layout.error, "");
    EXPECT_EQ(layout.learning.size() + layout.detections.size(), c.whole_records);
    // A record that breaks off must not leave an end behind, or the ends would no longer pair with
    // the records.
    EXPECT_EQ(layout.record_ends.size(), c.whole_records);
  }
}

}  // namespace
}  // namespace quarvel::test
