// Where the accelerometer's readings come from: a seeded signal generator or a replayed
// recording. Values are raw sensor counts (two's-complement 16-bit), never scaled.
#ifndef QUARVEL_SIM_DEVICES_SAMPLE_SOURCE_H
#define QUARVEL_SIM_DEVICES_SAMPLE_SOURCE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/timeline.h"

namespace quarvel::sim {

struct Sample {
  std::int16_t x, y, z;
  friend bool operator==(const Sample&, const Sample&) = default;
};

class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // The reading the sensor presents at virtual time `t`; `index` counts the sensor's samples
  // from 0 (output data rate periods, or samples delivered, depending on the update mode).
  virtual Sample sample_at(Picoseconds t, std::uint64_t index) = 0;
};

// A sine of `amplitude` counts (peak) at `frequency_hz`, zero phase at virtual time 0.
struct Tone {
  double frequency_hz = 0.0;
  double amplitude = 0.0;
  friend bool operator==(const Tone&, const Tone&) = default;
};

// One axis: offset + sum of tones + Gaussian noise of standard deviation `noise_sigma`.
struct AxisSignal {
  double offset = 0.0;
  std::vector<Tone> tones;
  double noise_sigma = 0.0;
  friend bool operator==(const AxisSignal&, const AxisSignal&) = default;
};

using AxisSignals = std::array<AxisSignal, 3>;  // x, y, z

struct SignalSettings {
  std::uint64_t seed = 1;
  AxisSignals axes;
  // From this virtual time on, `axes_after` replaces `axes` (a machine developing a fault).
  std::optional<Picoseconds> switch_at;
  AxisSignals axes_after;
  friend bool operator==(const SignalSettings&, const SignalSettings&) = default;
};

// Deterministic: the noise of sample `index` on an axis depends only on the seed, the index and
// the axis, so the same settings give the same samples whatever the order of the calls.
// Values are rounded to the nearest count (halves away from zero) and clamped to int16.
class SignalGenerator final : public SampleSource {
 public:
  explicit SignalGenerator(SignalSettings settings);
  Sample sample_at(Picoseconds t, std::uint64_t index) override;
  const SignalSettings& settings() const { return settings_; }

 private:
  double noise(std::uint64_t index, unsigned axis) const;

  SignalSettings settings_;
};

// Raw counts replayed one line per sample, looping from the first sample after the last.
//
// File format: one sample per line as three decimal integers "x,y,z" from -32768 to 32767,
// spaces around the values allowed. Blank lines and lines starting with '#' are skipped. The
// first line that is neither may be a header (text without digits, e.g. "x,y,z"). Windows line
// ends are accepted.
class Recording final : public SampleSource {
 public:
  // Files larger than this are refused: about three million samples, 50 minutes at 1000 Hz.
  static constexpr std::size_t kLimitMib = 64;
  // On failure: nullopt and `error` set to one sentence naming the file (and line) and the fix.
  static std::optional<Recording> load(const std::string& path, std::string& error);
  // `name` is what error messages call the text (the file name for load()).
  static std::optional<Recording> parse(std::string_view text, std::string_view name,
                                        std::string& error);

  Sample sample_at(Picoseconds t, std::uint64_t index) override;
  std::size_t size() const { return samples_.size(); }

 private:
  explicit Recording(std::vector<Sample> samples) : samples_(std::move(samples)) {}

  std::vector<Sample> samples_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_DEVICES_SAMPLE_SOURCE_H
