#include "reference_stream.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

#include "monitor_run.h"
#include "report_messages.h"

namespace quarvel::test {

namespace {

// Newlib and glibc both convert a double exactly and round ties to even, so their fixed-point
// text agrees for every finite value and for infinities.
__attribute__((format(printf, 2, 3))) void append_formatted(std::string& out, const char* format,
                                                            ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) {
    va_end(args);
    throw std::runtime_error(std::string("formatting \"") + format + "\" failed");
  }
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(length) + 1U);
  std::vsnprintf(out.data() + start, static_cast<std::size_t>(length) + 1U, format, args);
  va_end(args);
  out.resize(start + static_cast<std::size_t>(length));
}

// Every NaN in this system is made by an invalid operation (inf - inf, 0 x inf, inf + -inf) and
// then only propagated. The M4F answers an invalid operation with its default NaN, sign bit
// clear, which newlib prints as "nan"; x86 answers with a NaN whose sign bit is set, which glibc
// would print as "-nan". The sign is the FPU's, not the firmware's: print it as the target does.
double with_target_nan_sign(double value) {
  return std::isnan(value) ? std::copysign(value, 1.0) : value;
}

}  // namespace

void StreamText::line(const char* text) {
  bytes_ += text;
  bytes_ += '\n';
}

void StreamText::print(const char* format, double value) {
  append_formatted(bytes_, format, with_target_nan_sign(value));
}

void StreamText::print(const char* format, double first, double second) {
  append_formatted(bytes_, format, with_target_nan_sign(first), with_target_nan_sign(second));
}

std::string reference_stream(std::span<const Sample> samples, int detection_records) {
  if (detection_records < 0) {
    throw std::invalid_argument("reference_stream: the number of detection records is " +
                                std::to_string(detection_records) + "; ask for 0 or more");
  }
  const std::size_t needed =
      static_cast<std::size_t>(LEARNING_ITERATIONS + detection_records) * frame_samples;
  if (samples.size() < needed) {
    throw std::invalid_argument("reference_stream: " + std::to_string(samples.size()) +
                                " samples given but " + std::to_string(needed) +
                                " needed for ten learning and " +
                                std::to_string(detection_records) +
                                " detection frames; supply more samples or ask for fewer records");
  }
  std::size_t next = 0;
  auto next_frame = [&](std::int16_t* z) {
    for (int i = 0; i < frame_samples; i++) {
      z[i] = samples[next++].z;
    }
  };
  StreamText text;
  run_monitor(next_frame, detection_records, text);
  return text.bytes();
}

std::string identity_error_stream(std::uint8_t who_am_i, int lines) {
  std::string bytes;
  for (int line = 0; line < lines; line++) {
    append_formatted(bytes, message::identity_error, static_cast<unsigned>(who_am_i));
  }
  return bytes;
}

std::vector<Sample> generate_frames(std::span<const FrameSpec> specs) {
  std::vector<Sample> samples(specs.size() * frame_samples);
  for (std::size_t k = 0; k < specs.size(); k++) {
    generate_frame(specs[k], samples.data() + k * frame_samples);
  }
  return samples;
}

}  // namespace quarvel::test
