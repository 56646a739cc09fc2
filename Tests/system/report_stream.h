// Reads the monitor's report stream back, byte for byte against its grammar: greeting, ten
// learning records, the reference line, then detection records; or identity error lines only.
#ifndef QUARVEL_TESTS_SYSTEM_REPORT_STREAM_H
#define QUARVEL_TESTS_SYSTEM_REPORT_STREAM_H

#include <string>
#include <vector>

namespace quarvel::test {

struct DetectionRecord {
  std::vector<std::string> values;  // 256 "%.2f" texts
  std::string score;                // "%.3f"
  std::string accuracy;             // "%.0f"
};

struct ReportStream {
  bool greeting = false;
  std::vector<std::vector<std::string>> learning;  // value texts of each learning record
  std::string reference_score;                     // empty until the reference line
  std::vector<DetectionRecord> detections;
  std::size_t identity_errors = 0;  // identity error lines
  std::string identity;             // their two hex digits
  // Where the text first broke the grammar ("" if nowhere); a record cut off by the end of the
  // capture is not a break.
  std::string error;
};

ReportStream parse_report_stream(const std::string& text);

}  // namespace quarvel::test

#endif  // QUARVEL_TESTS_SYSTEM_REPORT_STREAM_H
