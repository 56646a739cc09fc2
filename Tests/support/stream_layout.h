// A whole monitor stream split along its layout, every number text checked for its form:
// greeting, ten learning records, the reference line, then detection records to the last byte.
//
// Reads without the tools' parser on purpose: a host reference stream is what the board's bytes
// are held to, byte for byte, and the tools' parser is itself checked against the board's output;
// so the reference's own checks, and the record ends that bound how much of the board's stream is
// compared, must not rest on that parser.
#ifndef QUARVEL_TESTS_SUPPORT_STREAM_LAYOUT_H
#define QUARVEL_TESTS_SUPPORT_STREAM_LAYOUT_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::test {

struct LayoutDetection {
  std::vector<std::string> values;  // 256 "%.2f" texts, bin 0 first
  std::string score;                // "%.3f"
  std::string accuracy;             // "%.0f"
};

struct StreamLayout {
  std::vector<std::vector<std::string>> learning;  // value texts of each learning record
  std::string reference_score;
  std::vector<LayoutDetection> detections;
  // The byte after each learning and each detection record, in stream order; the reference
  // line lies between the tenth and the eleventh.
  std::vector<std::size_t> record_ends;
  // Where the text first leaves the layout, what was expected there and what came; "" if
  // nowhere. Records are kept up to the last whole one before it.
  std::string error;
};

StreamLayout split_stream(std::string_view stream);

// Stream text for failure messages, CR and LF written as \r and \n.
std::string escaped(std::string_view text);

}  // namespace quarvel::test

#endif  // QUARVEL_TESTS_SUPPORT_STREAM_LAYOUT_H
