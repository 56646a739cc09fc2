#include "stream_builder.h"

#include <cstdio>

namespace quarvel::stream::testing {
namespace {

template <typename... Args>
std::string printed(const char* format, Args... args) {
  char buffer[512];
  const int length = std::snprintf(buffer, sizeof buffer, format, args...);
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string line_print(const char* text) {
  return std::string(text) + "\n";
}

std::string value_items(const FloatSpectrum& values) {
  std::string text;
  for (const float value : values) {
    text += printed("%.2f, ", static_cast<double>(value));
  }
  return text;
}

}  // namespace

std::string greeting() {
  return line_print("Hello World !!!\r");
}

std::string learning_record(const FloatSpectrum& values) {
  return value_items(values) + line_print("\r\n\r");
}

std::string reference_line(float score_ref) {
  return printed("Learning process End. Reference Score is (%.3f)\r\n",
                 static_cast<double>(score_ref));
}

std::string detection_record(const FloatSpectrum& values, float score, float accuracy) {
  return value_items(values) + printed("\r\n    score = %.3f    accuracy = %.0f\r\n\r\n",
                                       static_cast<double>(score), static_cast<double>(accuracy));
}

std::string identity_error(std::uint8_t identity) {
  return printed("Error: who_am_i not recognized (%02x)\r\n", static_cast<unsigned>(identity));
}

FloatSpectrum spectrum(unsigned seed) {
  FloatSpectrum values{};
  std::uint32_t state = seed * 2654435761U + 12345U;
  for (float& value : values) {
    state = state * 1664525U + 1013904223U;
    value = -3.0f + 17.0f * static_cast<float>(state >> 8) / 16777216.0f;
  }
  return values;
}

BuiltStream typical_stream(int detection_records) {
  BuiltStream stream;
  stream.add(greeting());
  for (unsigned k = 0; k < 10; ++k) {
    stream.spectra.push_back(spectrum(k));
    stream.add(learning_record(stream.spectra.back()));
  }
  stream.score_ref = 123.456f;
  stream.add(reference_line(stream.score_ref));
  for (int n = 0; n < detection_records; ++n) {
    stream.spectra.push_back(spectrum(100U + static_cast<unsigned>(n)));
    stream.scores.push_back(120.0f - 3.5f * static_cast<float>(n));
    stream.accuracies.push_back(n < 2 ? 100.0f : 55.5f - static_cast<float>(n));
    stream.add(
        detection_record(stream.spectra.back(), stream.scores.back(), stream.accuracies.back()));
  }
  return stream;
}

}  // namespace quarvel::stream::testing
