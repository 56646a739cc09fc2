#include "record_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

#include "parse_all.h"
#include "stream_builder.h"

namespace quarvel::view {
namespace {

using stream::testing::parse_all;

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == separator) {
      fields.emplace_back();
    } else if (c != '\n') {
      fields.back() += c;
    }
  }
  return fields;
}

stream::Record detection_with_special_values() {
  stream::testing::FloatSpectrum values = stream::testing::spectrum(2);
  values[0] = -std::numeric_limits<float>::infinity();
  values[1] = -std::numeric_limits<float>::quiet_NaN();
  values[2] = 12.3f;
  values[3] = -0.0f;
  const auto parsed = parse_all(stream::testing::typical_stream(0).bytes +
                                stream::testing::detection_record(values, 118.25f, 100.0f));
  return parsed.records.back();
}

TEST(RecordText, CsvRowsHaveOneColumnPerFieldAndTheNumbersAsPrinted) {
  const auto header = split(csv_header(), ',');
  ASSERT_EQ(header.size(), 7U + 256U);
  EXPECT_EQ(header[0], "kind");
  EXPECT_EQ(header[7], "v0");

  const auto row = split(csv_row(detection_with_special_values()), ',');
  ASSERT_EQ(row.size(), header.size());
  EXPECT_EQ(row[0], "detection");
  EXPECT_EQ(row[1], "13");  // record ordinal
  EXPECT_EQ(row[3], "1");   // cycle
  EXPECT_EQ(row[4], "118.250");
  EXPECT_EQ(row[5], "100");
  EXPECT_EQ(row[6], "");
  EXPECT_EQ(row[7], "-inf");
  EXPECT_EQ(row[8], "-nan");
  EXPECT_EQ(row[9], "12.30");
  EXPECT_EQ(row[10], "-0.00");

  const auto identity = parse_all(stream::testing::identity_error(0x3f)).records.at(0);
  const auto identity_row = split(csv_row(identity), ',');
  ASSERT_EQ(identity_row.size(), header.size());
  EXPECT_EQ(identity_row[6], "63");
}

TEST(RecordText, JsonRecordsAreValidJsonWithNonFiniteValuesAsStrings) {
  const std::string text = json_record(detection_with_special_values());
  const auto object = nlohmann::json::parse(text);
  EXPECT_EQ(object["kind"], "detection");
  EXPECT_EQ(object["index"], 1);
  EXPECT_EQ(object["accuracy"], 100);
  ASSERT_EQ(object["values"].size(), 256U);
  EXPECT_EQ(object["values"][0], "-inf");
  EXPECT_EQ(object["values"][1], "-nan");
  EXPECT_EQ(object["values"][2], 12.3);
  // Written with the stream's own decimals.
  EXPECT_NE(text.find("\"score\":118.250,"), std::string::npos);
  EXPECT_NE(text.find(",12.30,-0.00,"), std::string::npos);
}

TEST(RecordText, ViolationsAreJsonWithTheirDescription) {
  std::string bytes = stream::testing::typical_stream(0).bytes;
  bytes[20] = '"';
  const auto parsed = parse_all(bytes);
  ASSERT_EQ(parsed.violations.size(), 1U);
  const auto object = nlohmann::json::parse(json_violation(parsed.violations[0]));
  EXPECT_EQ(object["type"], "grammar");
  EXPECT_EQ(object["offset"], 20);
  EXPECT_EQ(object["found"], "\"\"\"");
  EXPECT_EQ(object["text"], parsed.violations[0].describe());
}

}  // namespace
}  // namespace quarvel::view
