// One GPIO port (A, B, C, H on this board). Port A and B come out of reset with their debug
// pins (PA13-PA15, PB3, PB4) in alternate function 0.
//
// Pin levels: an output pin drives its ODR bit; every other pin (input, alternate function,
// or an open-drain output releasing the line) shows what the outside drives through
// set_input_level, or its pull (up 1, none or down 0) while nothing drives it. An analog pin
// reads 0. A pin in alternate function mode drives what the peripheral connected through the
// selected function drives on it (drive_alternate: a timer's compare output), open-drain as an
// output pin, and otherwise shows the outside. IDR shows these levels; the input edge listener
// reports every change of them (EXTI sees output pins too, as on the chip). The output listener
// reports changes of what output and alternate-function-driven pins drive: any other pin counts
// as low.
#ifndef QUARVEL_SIM_PERIPHERALS_GPIO_H
#define QUARVEL_SIM_PERIPHERALS_GPIO_H

#include <cstdint>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "core/clock_tree.h"
#include "core/diagnostics.h"
#include "core/peripheral.h"
#include "core/register_file.h"

namespace quarvel::sim {

// A pin as a peripheral uses it through its alternate function: the port, the port's clock
// gate, the pin number and the alternate function that connects it.
class Gpio;
struct PinConnection {
  const Gpio& port;
  ClockGate port_gate;
  int pin;
  unsigned alternate;
};

// "PB8".
std::string pin_name(const PinConnection& pin);

class Gpio final : public RegisterPeripheral {
 public:
  // `name` ends in the port's letter: "GPIOA".
  Gpio(std::string_view name, Diagnostics& diagnostics);
  Gpio(const Gpio&) = delete;
  Gpio& operator=(const Gpio&) = delete;

  std::string_view name() const override { return regs_.peripheral(); }
  bool read_repeatable(std::uint32_t offset) const override;

  enum class Mode { Input, Output, Alternate, Analog };
  Mode mode(int pin) const;
  bool open_drain(int pin) const;
  unsigned alternate(int pin) const;
  bool output_level(int pin) const;                    // ODR bit
  bool input_level(int pin) const;                     // IDR bit
  unsigned port_index() const { return port_index_; }  // EXTI port code: 0 = A ... 7 = H

  void set_input_level(int pin, bool level);  // external drive (the button)
  // What a peripheral drives on `pin` through alternate function `alternate`; nullopt: it does
  // not drive the pin (an input, a disabled output). Seen while the pin selects that function.
  void drive_alternate(int pin, unsigned alternate, std::optional<bool> level);
  void add_output_listener(std::function<void(int pin, bool level)> listener);
  void add_input_edge_listener(std::function<void(int pin, bool level)> listener);
  // Back to the reset state; the external drive stays.
  void reset() override;

 private:
  std::vector<RegisterSpec> registers(char port);
  void config_written(std::uint32_t offset, unsigned field_bits, int first_pin,
                      std::uint32_t before, std::uint32_t after, std::uint32_t written);
  void bsrr_written(std::uint32_t written);
  void lckr_written(std::uint32_t written);
  void update_pins();
  std::uint32_t driven_outputs() const;
  std::uint32_t pin_levels() const;

  unsigned port_index_;
  Diagnostics& diagnostics_;
  RegisterFile regs_;
  // What the outside drives (set_input_level): the pins it drives, and their levels.
  struct ExternalDrive {
    std::uint16_t driven = 0;
    std::uint16_t level = 0;
  };
  // The configuration lock (LCKR); none after a reset.
  struct Lock {
    bool active = false;              // LCKK: the key sequence completed
    std::uint16_t locked = 0;         // pins whose configuration is frozen
    unsigned step = 0;                // writes of the key sequence seen so far
    std::uint16_t sequence_pins = 0;  // LCK[15:0] of the sequence in progress
  };

  ExternalDrive external_;
  // What the peripherals drive through each alternate function, as ExternalDrive, by function.
  std::array<ExternalDrive, 16> alternate_drive_{};
  Lock lock_;
  std::uint32_t last_outputs_ = 0;
  std::uint32_t last_levels_ = 0;
  std::vector<std::function<void(int, bool)>> output_listeners_;
  std::vector<std::function<void(int, bool)>> input_edge_listeners_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_PERIPHERALS_GPIO_H
