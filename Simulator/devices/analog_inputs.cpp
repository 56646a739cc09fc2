/*
 * Parses the --adc argument into a voltage per ADC channel. The text is cut at commas, and each
 * item's pin and level are checked by a helper; the first bad item ends the parse with an error
 * and no partial result.
 */
#include "devices/analog_inputs.h"

#include <cctype>
#include <charconv>

namespace quarvel::sim {
namespace {

constexpr std::string_view kForm =
    "expected PIN=dc:VOLTSV items separated by commas, e.g. PA0=dc:1.65V, with PIN one of PA0-PA7, "
    "PB0, PB1, PC0-PC5 and 0 to 3.3 V";

std::optional<std::size_t> channel_of(std::string_view pin) {
  if (pin.size() != 3 || pin[0] != 'P' || std::isdigit(static_cast<unsigned char>(pin[2])) == 0) {
    return std::nullopt;
  }
  // The position in kAdc1Pins is the channel number: PB1 is found at index 9.
  for (std::size_t channel = 0; channel < kAdc1Pins.size(); ++channel) {
    if (kAdc1Pins[channel].port == pin[1] && kAdc1Pins[channel].pin == pin[2] - '0') {
      return channel;
    }
  }
  return std::nullopt;
}

// "1.65V": digits with an optional fraction, then V.
std::optional<double> volts_of(std::string_view text) {
  if (text.size() < 2 || text.back() != 'V') {
    return std::nullopt;
  }
  text.remove_suffix(1);
  // Keeps out signs, exponents, "inf" and "nan", which from_chars would accept; hence no test for
  // negative values below.
  for (const char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0 && c != '.') {
      return std::nullopt;
    }
  }
  double value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "1.2.3" stops from_chars at the second point, so `end` falls short and the text is refused.
  if (failure != std::errc() || end != text.data() + text.size() || value > kVrefPlusVolts) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<AnalogInputs> parse_analog_inputs(std::string_view text, std::string& error) {
  AnalogInputs inputs;
  bool more = !text.empty();
  while (more) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    more = comma != std::string_view::npos;  // a comma is followed by another item
    text = more ? text.substr(comma + 1) : std::string_view{};
    const std::size_t equals = item.find("=dc:");
    const std::optional<std::size_t> channel =
        equals == std::string_view::npos ? std::nullopt : channel_of(item.substr(0, equals));
    const std::optional<double> volts = channel ? volts_of(item.substr(equals + 4)) : std::nullopt;
    // Also catches a bad pin. A trailing comma leaves an empty item, which fails here too.
    if (!volts) {
      error = "--adc: '" + std::string(item) + "' is not understood; " + std::string(kForm);
      return std::nullopt;
    }
    // A pin given twice keeps its last level.
    inputs.volts[*channel] = *volts;
  }
  return inputs;
}

}  // namespace quarvel::sim
