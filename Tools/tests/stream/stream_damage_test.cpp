// A stream that is cut, loses a byte or has a byte changed: the reader reports the damage where
// it shows and loses no more than the record it falls in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "number_format.h"
#include "parse_all.h"
#include "stream_builder.h"

namespace quarvel::stream {
namespace {

using testing::BuiltStream;
using testing::parse_all;
using testing::Parsed;

// Records are alike when they say the same; their place in the stream may differ.
std::string spectrum_text(const Spectrum& values) {
  std::string out;
  for (const double value : values) {
    out.append(format_number(value, 2)).append(",");
  }
  return out;
}

std::string content(const Record& record) {
  std::string text(kind_name(kind_of(record)));
  text.append(" ");
  if (const auto* learning = std::get_if<LearningRecord>(&record)) {
    text.append(learning->number ? std::to_string(*learning->number) : std::string("?"));
    text.append(spectrum_text(learning->values));
  } else if (const auto* reference = std::get_if<ReferenceLine>(&record)) {
    text.append(format_number(reference->score_ref, 3));
  } else if (const auto* detection = std::get_if<DetectionRecord>(&record)) {
    text.append(std::to_string(detection->cycle)).append(spectrum_text(detection->values));
    text.append(format_number(detection->score, 3)).append(" ");
    text.append(format_number(detection->accuracy, 0));
  } else if (const auto* identity = std::get_if<IdentityErrorLine>(&record)) {
    text.append(std::to_string(identity->identity));
  }
  return text;
}

std::vector<std::string> contents(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const Record& record : records) {
    out.push_back(content(record));
  }
  return out;
}

std::size_t record_containing(const BuiltStream& stream, std::size_t offset) {
  std::size_t index = 0;
  while (index + 1 < stream.record_offsets.size() && stream.record_offsets[index + 1] <= offset) {
    ++index;
  }
  return index;
}

TEST(StreamDamage, ACutStreamKeepsItsWholeRecordsAndSaysWhereItWasCut) {
  const BuiltStream stream = testing::typical_stream(2);
  const auto& at = stream.record_offsets;
  struct Case {
    std::size_t cut;
    std::size_t whole_records;
  };
  const Case cases[] = {
      {5, 0},                     // inside the greeting
      {at[1], 1},                 // right after it
      {at[1] + 3, 1},             // inside the first number of learning record 1
      {at[3] - 2, 2},             // between the value line and the empty line
      {at[11], 11},               // after learning record 10
      {at[11] + 45, 11},          // inside the reference score
      {at[12] + 100, 12},         // in the value line of detection record 1
      {at[13] - 2, 12},           // before the last empty line of detection record 1
      {stream.bytes.size(), 14},  // at the end
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse_all(std::string_view(stream.bytes).substr(0, c.cut));
    EXPECT_TRUE(parsed.violations.empty()) << c.cut;
    EXPECT_EQ(parsed.records.size(), c.whole_records) << c.cut;
    if (c.cut == stream.bytes.size() || c.cut == at[c.whole_records]) {
      EXPECT_FALSE(parsed.truncation) << c.cut;
    } else {
      ASSERT_TRUE(parsed.truncation) << c.cut;
      EXPECT_EQ(parsed.truncation->offset, at[c.whole_records]) << c.cut;
      EXPECT_EQ(parsed.truncation->record, c.whole_records + 1) << c.cut;
    }
  }
  const Parsed mid_number = parse_all(std::string_view(stream.bytes).substr(0, at[11] + 45));
  EXPECT_EQ(mid_number.truncation->context, "reference line");
  EXPECT_NE(mid_number.truncation->expected.find("in the reference score"), std::string::npos);
}

// Every byte of a greeting, a learning record, the reference line and a detection record, lost
// or with one bit changed: at most that one record is lost, and every other record is read as
// in the clean stream, numbered as there.
TEST(StreamDamage, ALostOrChangedByteCostsAtMostItsOwnRecord) {
  const BuiltStream stream = testing::typical_stream(3);
  const std::vector<std::string> clean = contents(parse_all(stream.bytes).records);
  const auto& at = stream.record_offsets;
  std::vector<std::size_t> positions;
  positions.reserve(1000);
  const auto add_range = [&](std::size_t from, std::size_t to) {
    for (std::size_t p = from; p < to; ++p) {
      positions.push_back(p);
    }
  };
  add_range(at[0], at[1]);             // greeting
  add_range(at[3], at[3] + 40);        // learning record 3: start ...
  add_range(at[4] - 30, at[4] + 2);    // ... end, and the start of record 4
  add_range(at[11], at[12]);           // reference line
  add_range(at[13], at[13] + 30);      // detection record 2: start ...
  add_range(at[14] - 70, at[14] + 2);  // ... its score line and end

  int damaged = 0;
  for (const std::size_t p : positions) {
    std::vector<std::string> variants;
    variants.push_back(std::string(stream.bytes).erase(p, 1));
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = stream.bytes;
      flipped[p] = static_cast<char>(flipped[p] ^ (1 << bit));
      variants.push_back(flipped);
    }
    const std::size_t hit = record_containing(stream, p);
    for (std::size_t v = 0; v < variants.size(); ++v) {
      const Parsed parsed = parse_all(variants[v]);
      const std::string what =
          "byte " + std::to_string(p) + (v == 0 ? " lost" : " bit " + std::to_string(v - 1));
      std::size_t grammar = 0;
      for (const Violation& violation : parsed.violations) {
        ASSERT_NE(violation.kind, Violation::Kind::Order) << what << ": " << violation.describe();
        if (violation.kind != Violation::Kind::Grammar) {
          continue;
        }
        ++grammar;
        EXPECT_GE(violation.offset, p) << what << ": " << violation.describe();
        EXPECT_EQ(violation.record, hit + 1) << what << ": " << violation.describe();
      }
      ASSERT_LE(grammar, 1U) << what;
      std::vector<std::string> expected = clean;
      const std::vector<std::string> got = contents(parsed.records);
      std::size_t skip = hit;  // a record that may read differently: the damaged one
      if (grammar == 1 && got.size() < expected.size()) {
        ++damaged;
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(hit));
        skip = expected.size();
      }
      // Undetectable damage (a digit for a digit, say) changes only that record.
      ASSERT_EQ(got.size(), expected.size()) << what;
      for (std::size_t i = 0; i < got.size(); ++i) {
        // Compared as booleans: a record's text is some kilobytes long.
        ASSERT_TRUE(i == skip || got[i] == expected[i])
            << what << ": record " << i << " reads " << got[i].substr(0, 40) << "..., expected "
            << expected[i].substr(0, 40) << "...";
      }
      EXPECT_EQ(parsed.phase.describe(), "detecting, cycle 3") << what;
    }
  }
  EXPECT_GT(damaged, static_cast<int>(positions.size()) * 5);  // most changes are caught
}

TEST(StreamDamage, ALostByteIsReportedWhereTheStreamGoesWrong) {
  const BuiltStream stream = testing::typical_stream(1);
  const std::size_t record = stream.record_offsets[5];
  const std::size_t comma = stream.bytes.find(", ", record);  // after value 1
  const Parsed parsed = parse_all(std::string(stream.bytes).erase(comma, 1));
  ASSERT_EQ(parsed.violations.size(), 1U);
  EXPECT_EQ(parsed.violations[0].offset, comma);  // where the space now is
  EXPECT_EQ(parsed.violations[0].found, "a space");
  EXPECT_EQ(parsed.violations[0].describe(),
            "byte " + std::to_string(comma) +
                ", record 6 (learning record 5 of 10): expected "
                "\",\" of \", \" after value 1 of 256, found a space");
}

TEST(StreamDamage, ABytesOutsideTheCharacterSetIsAViolation) {
  const BuiltStream stream = testing::typical_stream(1);
  std::string bytes = stream.bytes;
  bytes.insert(stream.record_offsets[12] + 10, 1, '\x07');
  const Parsed parsed = parse_all(bytes);
  ASSERT_EQ(parsed.violations.size(), 1U);
  EXPECT_EQ(parsed.violations[0].found, "byte 0x07");
  EXPECT_EQ(parsed.violations[0].offset, stream.record_offsets[12] + 10);
}

}  // namespace
}  // namespace quarvel::stream

namespace quarvel::stream {
namespace {

// An extra line end between records is reported, but is no record: nothing is lost or renumbered.
TEST(StreamDamage, AStrayLineEndBetweenRecordsCostsNothing) {
  const BuiltStream stream = testing::typical_stream(2);
  const std::vector<std::string> clean = contents(parse_all(stream.bytes).records);
  for (const std::size_t record : {0UL, 4UL, 11UL, 12UL}) {
    std::string bytes = stream.bytes;
    bytes.insert(stream.record_offsets[record], "\r\n");
    const Parsed parsed = parse_all(bytes);
    ASSERT_EQ(parsed.violations.size(), 1U) << record;
    EXPECT_EQ(parsed.violations[0].found, "CR");
    EXPECT_EQ(contents(parsed.records), clean) << record;
  }
}

}  // namespace
}  // namespace quarvel::stream
