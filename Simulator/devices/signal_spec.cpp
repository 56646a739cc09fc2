#include "devices/signal_spec.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/text_excerpt.h"
#include "devices/accelerometer.h"

namespace quarvel::sim {
namespace {

constexpr std::string_view kTermForms =
    "a term is an offset (16384), a tone (60Hz:800) or noise (noise:30)";

// Ranges that keep every sum of terms finite (a sample is then clamped to int16): an offset
// within a sample's range, amplitudes and spreads up to the full int16 span, and tones up to the
// fastest output data rate, beyond which a tone only aliases and its phase loses precision.
constexpr double kLowestOffset = -32768.0;
constexpr double kHighestOffset = 32767.0;
constexpr double kLargestAmplitude = 65535.0;
constexpr double kHighestFrequency = Accelerometer::kHighestOdrHz;
// Times in picoseconds must stay below 2^64, the end of the virtual clock.
constexpr double kClockEnd = 0x1p64;

bool within(const std::optional<double>& value, double lowest, double highest) {
  return value && *value >= lowest && *value <= highest;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Splits at every `separator`; the pieces are trimmed.
template <typename Visit>
bool for_each_piece(std::string_view text, char separator, Visit visit) {
  while (true) {
    const auto end = text.find(separator);
    if (!visit(trim(text.substr(0, end)))) {
      return false;
    }
    if (end == std::string_view::npos) {
      return true;
    }
    text = text.substr(end + 1);
  }
}

std::optional<double> parse_number(std::string_view text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (text.empty() || failure != std::errc() || stop != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<Picoseconds> parse_time(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, double>, 3> kUnits{
      {{"ms", 1e9}, {"us", 1e6}, {"s", 1e12}}};
  for (const auto& [unit, picos] : kUnits) {
    if (!text.ends_with(unit)) {
      continue;
    }
    const auto value = parse_number(text.substr(0, text.size() - unit.size()));
    if (!value || *value < 0.0 || std::round(*value * picos) >= kClockEnd) {
      return std::nullopt;
    }
    return static_cast<Picoseconds>(std::round(*value * picos));
  }
  return std::nullopt;
}

class SpecParser {
 public:
  explicit SpecParser(std::string& error) : error_(error) {}

  std::optional<SignalSettings> parse(std::string_view text) {
    if (trim(text).empty()) {
      return fail(
          "The signal is empty; give items like z=16384+60Hz:800+noise:30 separated "
          "by ';'.");
    }
    if (!for_each_piece(text, ';', [this](std::string_view item) { return parse_item(item); })) {
      return std::nullopt;
    }
    if (!settings_.switch_at) {
      settings_.axes_after = settings_.axes;
    }
    return settings_;
  }

 private:
  std::nullopt_t fail(std::string message) {
    error_ = std::move(message);
    return std::nullopt;
  }

  bool parse_item(std::string_view item) {
    if (item.empty()) {
      fail("The signal has an empty item (two ';' in a row, or one at an end); remove it.");
      return false;
    }
    const auto equals = item.find('=');
    const std::string_view key = trim(item.substr(0, equals));
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : trim(item.substr(equals + 1));
    if (equals != std::string_view::npos) {
      if (key == "seed") {
        return parse_seed(value);
      }
      if (key == "after") {
        return parse_after(value);
      }
      if (key.size() == 1 && key[0] >= 'x' && key[0] <= 'z') {
        return parse_axis(static_cast<unsigned>(key[0] - 'x'), value);
      }
    }
    fail("Unknown item " + excerpt(item) +
         " in the signal; the items are seed=N, x=TERMS, y=TERMS, z=TERMS and after=TIME.");
    return false;
  }

  bool parse_seed(std::string_view value) {
    if (seed_given_) {
      fail("The signal gives seed= twice; give it once.");
      return false;
    }
    seed_given_ = true;
    const char* end = value.data() + value.size();
    const auto [stop, failure] = std::from_chars(value.data(), end, settings_.seed);
    if (value.empty() || failure != std::errc() || stop != end) {
      fail("Bad seed " + excerpt(value) + "; the seed is a whole number from 0 to 2^64-1.");
      return false;
    }
    return true;
  }

  bool parse_after(std::string_view value) {
    if (settings_.switch_at) {
      fail("The signal gives after= twice; it can switch only once.");
      return false;
    }
    const auto when = parse_time(value);
    if (!when) {
      fail("Bad time " + excerpt(value) +
           " in after=; give a number with the unit s, ms or us, e.g. after=20s, up to the "
           "virtual clock's end at 18446744 s.");
      return false;
    }
    settings_.switch_at = when;
    settings_.axes_after = settings_.axes;
    given_ = {};
    return true;
  }

  bool parse_axis(unsigned axis, std::string_view terms) {
    const char name = static_cast<char>('x' + axis);
    if (given_[axis]) {
      fail(std::string("The signal gives axis ") + name +
           " twice in one phase; give each axis at most once before after= and once after it.");
      return false;
    }
    given_[axis] = true;
    AxisSignal signal;
    bool offset_given = false;
    const bool ok = for_each_piece(terms, '+', [&](std::string_view term) {
      return parse_term(name, term, signal, offset_given);
    });
    if (!ok) {
      return false;
    }
    (settings_.switch_at ? settings_.axes_after : settings_.axes)[axis] = std::move(signal);
    return true;
  }

  bool parse_term(char axis, std::string_view term, AxisSignal& signal, bool& offset_given) {
    const std::string where = " for axis " + std::string(1, axis);
    if (term.starts_with("noise:")) {
      const auto sigma = parse_number(term.substr(6));
      if (!within(sigma, 0.0, kLargestAmplitude)) {
        fail("Bad noise " + excerpt(term) + where +
             "; give its standard deviation from 0 to 65535 counts, e.g. noise:30.");
        return false;
      }
      signal.noise_sigma = *sigma;
      return true;
    }
    const auto hz = term.find("Hz:");
    if (hz != std::string_view::npos) {
      const auto frequency = parse_number(term.substr(0, hz));
      const auto amplitude = parse_number(term.substr(hz + 3));
      if (!within(frequency, 0.0, kHighestFrequency) || *frequency == 0.0 ||
          !within(amplitude, 0.0, kLargestAmplitude)) {
        fail("Bad tone " + excerpt(term) + where +
             "; give a frequency above 0 and up to 1000000 Hz and an amplitude from 0 to 65535 "
             "counts, e.g. 60Hz:800.");
        return false;
      }
      signal.tones.push_back({*frequency, *amplitude});
      return true;
    }
    const auto offset = parse_number(term);
    if (!offset) {
      fail("Bad term " + excerpt(term) + where + "; " + std::string(kTermForms) + ".");
      return false;
    }
    if (!within(offset, kLowestOffset, kHighestOffset)) {
      fail("Offset " + excerpt(term) + where +
           " is out of range; give -32768 to 32767 counts, the range of a sample.");
      return false;
    }
    if (offset_given) {
      fail("Axis " + std::string(1, axis) + " has a second offset " + excerpt(term) +
           "; give one offset per axis.");
      return false;
    }
    offset_given = true;
    signal.offset = *offset;
    return true;
  }

  std::string& error_;
  SignalSettings settings_;
  bool seed_given_ = false;
  std::array<bool, 3> given_{};
};

}  // namespace

std::optional<SignalSettings> parse_signal_spec(std::string_view text, std::string& error) {
  return SpecParser(error).parse(text);
}

SignalSettings default_scenario() {
  SignalSettings s;
  s.seed = 1;
  // Smooth running: gravity on z, the shaft at 12 Hz, one gear-mesh tone inside the band and a
  // little sensor noise.
  s.axes[0] = {-180.0, {{12.0, 90.0}}, 18.0};
  s.axes[1] = {240.0, {}, 18.0};
  s.axes[2] = {16384.0, {{12.0, 150.0}, {58.0, 120.0}}, 20.0};
  // From 20 s: a bearing fault rings strongly inside the band, and the machine runs rougher.
  s.switch_at = 20 * kPicosPerSecond;
  s.axes_after = s.axes;
  s.axes_after[2].tones.push_back({71.0, 2400.0});
  s.axes_after[2].tones.push_back({97.0, 1600.0});
  s.axes_after[2].noise_sigma = 40.0;
  return s;
}

}  // namespace quarvel::sim
