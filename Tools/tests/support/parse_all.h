// Runs a whole stream through the reader, in chunks of a given size, and collects what it says.
#ifndef QUARVEL_TOOLS_TESTS_PARSE_ALL_H
#define QUARVEL_TOOLS_TESTS_PARSE_ALL_H

#include <optional>
#include <string_view>
#include <vector>

#include "stream_parser.h"

namespace quarvel::stream::testing {

struct Parsed {
  std::vector<Record> records;
  std::vector<Violation> violations;
  std::vector<OtherLine> other_lines;
  std::optional<Truncation> truncation;
  Phase phase;
};

inline Parsed parse_all(std::string_view bytes,
                        StreamParser::Start start = StreamParser::Start::AtBeginning,
                        std::size_t chunk = std::string_view::npos) {
  StreamParser parser(start);
  Parsed parsed;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    for (auto& event : parser.feed(bytes.substr(at, chunk))) {
      if (auto* record = std::get_if<Record>(&event)) {
        parsed.records.push_back(*record);
      } else if (auto* violation = std::get_if<Violation>(&event)) {
        parsed.violations.push_back(std::move(*violation));
      } else {
        parsed.other_lines.push_back(std::get<OtherLine>(std::move(event)));
      }
    }
  }
  parsed.truncation = parser.finish();
  parsed.phase = parser.phase();
  return parsed;
}

}  // namespace quarvel::stream::testing

#endif  // QUARVEL_TOOLS_TESTS_PARSE_ALL_H
