// What the board's analog pins carry, for the ADC: a DC level per pin, set with one command-line
// argument (--adc SPEC). A pin not given carries 0 V.
//
//   SPEC = ITEM { "," ITEM }
//   ITEM = PIN "=dc:" NUMBER "V"   PIN is one of ADC1's inputs: PA0-PA7, PB0, PB1, PC0-PC5;
//                                  the level is 0 to 3.3 V (the NUCLEO's VDDA and VREF+)
//   NUMBER is decimal with an optional fraction: 1.65, 0.2 (no sign, no exponent).
// Example: PA0=dc:1.65V,PC1=dc:0.4V
#ifndef QUARVEL_SIM_DEVICES_ANALOG_INPUTS_H
#define QUARVEL_SIM_DEVICES_ANALOG_INPUTS_H

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::sim {

// The NUCLEO-F401RE's analog supply and reference: VDDA = VREF+ = 3.3 V.
inline constexpr double kVrefPlusVolts = 3.3;

// ADC1's external input channel 0 to 15 on its pin (RM0368 and the datasheet's pin table).
struct AnalogPin {
  char port;  // 'A'
  int pin;
};
inline constexpr std::array<AnalogPin, 16> kAdc1Pins{{{'A', 0},
                                                      {'A', 1},
                                                      {'A', 2},
                                                      {'A', 3},
                                                      {'A', 4},
                                                      {'A', 5},
                                                      {'A', 6},
                                                      {'A', 7},
                                                      {'B', 0},
                                                      {'B', 1},
                                                      {'C', 0},
                                                      {'C', 1},
                                                      {'C', 2},
                                                      {'C', 3},
                                                      {'C', 4},
                                                      {'C', 5}}};

// The level on each of ADC1's external channels, in volts.
struct AnalogInputs {
  std::array<double, kAdc1Pins.size()> volts{};
};

// On failure: nullopt and `error` set to one sentence naming the bad part and the accepted form.
std::optional<AnalogInputs> parse_analog_inputs(std::string_view text, std::string& error);

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_DEVICES_ANALOG_INPUTS_H
