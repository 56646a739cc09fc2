#include "devices/sample_source.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/file_contents.h"
#include "core/text_excerpt.h"

namespace quarvel::sim {
namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

std::uint64_t splitmix64(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// 53 random bits as a value in (0, 1].
double unit_interval(std::uint64_t bits) {
  return (static_cast<double>(bits >> 11) + 1.0) * 0x1.0p-53;
}

std::int16_t to_count(double value) {
  return static_cast<std::int16_t>(std::clamp(std::round(value), -32768.0, 32767.0));
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::optional<std::int16_t> parse_count(std::string_view text) {
  text = trim(text);
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value);
  if (text.empty() || failure != std::errc() || stop != end) {
    return std::nullopt;
  }
  if (value < std::numeric_limits<std::int16_t>::min() ||
      value > std::numeric_limits<std::int16_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int16_t>(value);
}

std::optional<Sample> parse_sample(std::string_view line) {
  const auto first = line.find(',');
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  const auto second = line.find(',', first + 1);
  if (second == std::string_view::npos) {
    return std::nullopt;
  }
  const auto x = parse_count(line.substr(0, first));
  const auto y = parse_count(line.substr(first + 1, second - first - 1));
  const auto z = parse_count(line.substr(second + 1));
  if (!x || !y || !z) {
    return std::nullopt;
  }
  return Sample{*x, *y, *z};
}

bool has_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

SignalGenerator::SignalGenerator(SignalSettings settings) : settings_(std::move(settings)) {}

double SignalGenerator::noise(std::uint64_t index, unsigned axis) const {
  // Box-Muller on two counter-based uniforms: a standard normal value for (seed, index, axis).
  const std::uint64_t key = splitmix64(settings_.seed ^ splitmix64(index * 3 + axis));
  const double radius = std::sqrt(-2.0 * std::log(unit_interval(splitmix64(key))));
  return radius * std::cos(kTwoPi * unit_interval(splitmix64(key + 1)));
}

Sample SignalGenerator::sample_at(Picoseconds t, std::uint64_t index) {
  const bool switched = settings_.switch_at && t >= *settings_.switch_at;
  const AxisSignals& axes = switched ? settings_.axes_after : settings_.axes;
  const double seconds = static_cast<double>(t) / static_cast<double>(kPicosPerSecond);
  std::array<std::int16_t, 3> counts{};
  for (unsigned axis = 0; axis < 3; ++axis) {
    const AxisSignal& signal = axes[axis];
    double value = signal.offset;
    for (const Tone& tone : signal.tones) {
      // The phase in whole cycles is dropped first, so long runs keep their precision.
      const double cycles = tone.frequency_hz * seconds;
      value += tone.amplitude * std::sin(kTwoPi * (cycles - std::floor(cycles)));
    }
    if (signal.noise_sigma > 0.0) {
      value += signal.noise_sigma * noise(index, axis);
    }
    counts[axis] = to_count(value);
  }
  return Sample{counts[0], counts[1], counts[2]};
}

std::optional<Recording> Recording::load(const std::string& path, std::string& error) {
  std::string why;
  const auto text = read_file_contents(path, kLimitMib, why);
  if (!text) {
    error = "Cannot read the recording " + quoted_name(path) + " (" + why +
            "); give the path of a CSV file of x,y,z counts of at most " +
            std::to_string(kLimitMib) + " MiB.";
    return std::nullopt;
  }
  return parse(*text, path, error);
}

std::optional<Recording> Recording::parse(std::string_view text, std::string_view name,
                                          std::string& error) {
  std::vector<Sample> samples;
  bool header_allowed = true;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_number;
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    line = trim(line);
    if (line.empty() || line.starts_with('#')) {
      continue;
    }
    if (header_allowed && !has_digit(line)) {
      header_allowed = false;
      continue;
    }
    header_allowed = false;
    const auto sample = parse_sample(line);
    if (!sample) {
      error = "The recording " + quoted_name(name) + " line " + std::to_string(line_number) + " (" +
              excerpt(line) +
              ") is not three whole counts x,y,z from -32768 to 32767; fix or remove that line.";
      return std::nullopt;
    }
    samples.push_back(*sample);
  }
  if (samples.empty()) {
    error = "The recording " + quoted_name(name) +
            " holds no samples; give one line of x,y,z counts per sample.";
    return std::nullopt;
  }
  return Recording(std::move(samples));
}

Sample Recording::sample_at(Picoseconds /*t*/, std::uint64_t index) {
  return samples_[index % samples_.size()];
}

}  // namespace quarvel::sim
