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

using stream::BinRange;

TEST(RecordText, CsvRowsHaveOneColumnPerFieldAndTheNumbersAsPrinted) {
  const auto header = split(csv_header(BinRange::OneSided), ',');
  ASSERT_EQ(header.size(), 7U + 129U + 1U);
  EXPECT_EQ(header[0], "kind");
  EXPECT_EQ(header[7], "v0");

  const auto row = split(csv_row(detection_with_special_values(), BinRange::OneSided), ',');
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
  const auto identity_row = split(csv_row(identity, BinRange::OneSided), ',');
  ASSERT_EQ(identity_row.size(), header.size());
  EXPECT_EQ(identity_row[6], "63");
}

// By default the bins up to the Nyquist bin (128, half the sample rate); the mirrored half on
// request, its last value the last bin's.
TEST(RecordText, EveryFormatWritesTheBinsToNyquistOrAllOfThemWithTheMirror) {
  struct Case {
    BinRange bins;
    std::size_t count;
    const char* last_column;
  };
  const Case cases[] = {{BinRange::OneSided, 129, "v128"}, {BinRange::WithMirror, 256, "v255"}};
  stream::testing::FloatSpectrum values = stream::testing::spectrum(4);
  values[128] = 7.5f;
  values[255] = 9.25f;
  const auto record = parse_all(stream::testing::typical_stream(0).bytes +
                                stream::testing::detection_record(values, 1.0f, 100.0f))
                          .records.back();
  const auto learning = parse_all(stream::testing::typical_stream(0).bytes).records.at(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_column);
    const auto header = split(csv_header(c.bins), ',');
    ASSERT_EQ(header.size(), 7U + c.count + 1U);
    EXPECT_EQ(header[6 + c.count], c.last_column);
    EXPECT_EQ(header.back(), "text");
    const auto row = split(csv_row(record, c.bins), ',');
    ASSERT_EQ(row.size(), header.size());
    EXPECT_EQ(row[6 + c.count], c.count == 129 ? "7.50" : "9.25");
    EXPECT_EQ(
        split(csv_row(parse_all(stream::testing::identity_error(1)).records.at(0), c.bins), ',')
            .size(),
        header.size());
    EXPECT_EQ(nlohmann::json::parse(json_record(record, c.bins))["values"].size(), c.count);
    EXPECT_EQ(nlohmann::json::parse(json_record(learning, c.bins))["values"].size(), c.count);
  }
}

TEST(RecordText, JsonRecordsAreValidJsonWithNonFiniteValuesAsStrings) {
  const std::string text = json_record(detection_with_special_values(), BinRange::WithMirror);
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
