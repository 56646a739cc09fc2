// The number texts of a monitor report stream (greeting, ten learning records, the reference
// line, detection records), split out so that tests can hold single values to what they must
// be. Records cut off by the end of a capture are left out.
#ifndef QUARVEL_TESTS_SYSTEM_E2E_STREAM_FIELDS_H
#define QUARVEL_TESTS_SYSTEM_E2E_STREAM_FIELDS_H

#include <string>
#include <vector>

namespace quarvel::e2e {

struct DetectionFields {
  std::vector<std::string> values;  // 256 "%.2f" texts, bin 0 first
  std::string score;
  std::string accuracy;
};

struct StreamFields {
  std::vector<std::vector<std::string>> learning;  // value texts of each learning record
  std::string reference_score;                     // "" if the reference line is not complete
  std::vector<DetectionFields> detections;
};

// Throws std::runtime_error saying where the text leaves the monitor's layout.
StreamFields split_stream(const std::string& text);

}  // namespace quarvel::e2e

#endif  // QUARVEL_TESTS_SYSTEM_E2E_STREAM_FIELDS_H
