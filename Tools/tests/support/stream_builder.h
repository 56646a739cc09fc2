// Report streams for tests, printed with the same formats and calls as the monitor: formatted
// prints of "%.2f, " per bin and the score line, line prints that append "\n".
#ifndef QUARVEL_TOOLS_TESTS_STREAM_BUILDER_H
#define QUARVEL_TOOLS_TESTS_STREAM_BUILDER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarvel::stream::testing {

using FloatSpectrum = std::array<float, 256>;

std::string greeting();
std::string learning_record(const FloatSpectrum& values);
std::string reference_line(float score_ref);
std::string detection_record(const FloatSpectrum& values, float score, float accuracy);
std::string identity_error(std::uint8_t identity);

// Log-power-like values from -3 to 14 with all kinds of decimals, different for each seed.
FloatSpectrum spectrum(unsigned seed);

// Greeting, ten learning records, the reference line and some detection records.
struct BuiltStream {
  std::string bytes;
  std::vector<std::size_t> record_offsets;  // first byte of each record
  std::vector<FloatSpectrum> spectra;       // of each value record, in order
  std::vector<float> scores;                // of each detection record
  std::vector<float> accuracies;
  float score_ref = 0.0f;

  void add(const std::string& record) {
    record_offsets.push_back(bytes.size());
    bytes += record;
  }
};
BuiltStream typical_stream(int detection_records);

}  // namespace quarvel::stream::testing

#endif  // QUARVEL_TOOLS_TESTS_STREAM_BUILDER_H
