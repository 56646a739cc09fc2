// The report stream a board run sent, read by the tools' parser (quarvel_stream), with every
// number printed again in the monitor's form: for any number a float prints, that is the text
// the board sent. A record cut off by the end of the capture is left out and is no error.
#ifndef QUARVEL_TESTS_SYSTEM_SUPPORT_BOARD_STREAM_H
#define QUARVEL_TESTS_SYSTEM_SUPPORT_BOARD_STREAM_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"

namespace quarvel::test {

struct DetectionTexts {
  std::vector<std::string> values;  // 256 "%.2f" texts, bin 0 first
  std::string score;                // "%.3f"
  std::string accuracy;             // "%.0f"
  stream::RecordPosition position;  // where the record lies in the bytes
};

struct BoardStream {
  bool greeting = false;
  std::vector<std::vector<std::string>> learning;  // value texts of each learning record
  std::string reference_score;                     // "" until the reference line
  std::vector<DetectionTexts> detections;
  std::vector<std::uint8_t> identities;  // the byte each identity error line shows
  // The first place where the bytes break the grammar or the monitor's order of records, as
  // the parser describes it; "" if nowhere.
  std::string error;
};

BoardStream read_board_stream(std::string_view bytes);

}  // namespace quarvel::test

#endif  // QUARVEL_TESTS_SYSTEM_SUPPORT_BOARD_STREAM_H
