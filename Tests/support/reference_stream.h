// The report stream the firmware sends for given sensor samples, computed on the host through
// the firmware's own analysis code (app_host) and printed as the target's standard library
// prints it.
#ifndef QUARVEL_TESTS_SUPPORT_REFERENCE_STREAM_H
#define QUARVEL_TESTS_SUPPORT_REFERENCE_STREAM_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "test_frames.h"

namespace quarvel::test {

// Collects the bytes that the firmware's line print and formatted print emit.
class StreamText {
 public:
  // puts: the text, then "\n".
  void line(const char* text);
  // printf with float arguments widened to double, NaNs printed with the target's sign.
  void print(const char* format, double value);
  void print(const char* format, double first, double second);

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Greeting, ten learning records, the reference line and detection_records detection records,
// for samples read in order (frame k is samples 256k to 256k + 255). Throws
// std::invalid_argument when there are fewer samples than frames asked for. Runs on the
// analysis globals of app_host: not for concurrent use.
std::string reference_stream(std::span<const Sample> samples, int detection_records);

// The first `lines` lines the firmware sends after reading identity byte who_am_i instead of the
// expected one.
std::string identity_error_stream(std::uint8_t who_am_i, int lines);

// The frames of specs, one after another.
std::vector<Sample> generate_frames(std::span<const FrameSpec> specs);

}  // namespace quarvel::test

#endif  // QUARVEL_TESTS_SUPPORT_REFERENCE_STREAM_H
