#include "peripherals/gpio.h"

#include <algorithm>
#include <functional>
#include <string>

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kModer = 0x00;
constexpr std::uint32_t kOtyper = 0x04;
constexpr std::uint32_t kOspeedr = 0x08;
constexpr std::uint32_t kPupdr = 0x0C;
constexpr std::uint32_t kIdr = 0x10;
constexpr std::uint32_t kOdr = 0x14;
constexpr std::uint32_t kBsrr = 0x18;
constexpr std::uint32_t kLckr = 0x1C;
constexpr std::uint32_t kAfrl = 0x20;
constexpr std::uint32_t kAfrh = 0x24;

constexpr std::uint32_t kPinBits = 0xFFFFU;
constexpr std::uint32_t kLckk = 1U << 16;
constexpr int kPins = 16;

struct ResetValues {
  std::uint32_t moder, ospeedr, pupdr;
};
// Port A: PA13 (SWDIO), PA14 (SWCLK), PA15 (JTDI) in AF0; port B: PB3 (JTDO/SWO), PB4 (NJTRST).
ResetValues reset_values(char port) {
  switch (port) {
    case 'A':
      return {0xA8000000U, 0x0C000000U, 0x64000000U};
    case 'B':
      return {0x00000280U, 0x000000C0U, 0x00000100U};
    default:
      return {0, 0, 0};
  }
}

bool bit(std::uint32_t word, int n) {
  return ((word >> n) & 1U) != 0;
}

}  // namespace

std::string pin_name(const PinConnection& pin) {
  return std::string("P") + pin.port.name().back() + std::to_string(pin.pin);
}

Gpio::Gpio(std::string_view name, Diagnostics& diagnostics)
    : RegisterPeripheral(regs_),
      port_index_(static_cast<unsigned>(name.back() - 'A')),
      diagnostics_(diagnostics),
      regs_(name, registers(name.back()), diagnostics) {
  last_levels_ = pin_levels();
  regs_.set(kIdr, last_levels_);
}

std::vector<RegisterSpec> Gpio::registers(char port) {
  const ResetValues reset = reset_values(port);
  const auto config = [this](std::uint32_t offset, unsigned field_bits, int first_pin) {
    return std::bind_front(&Gpio::config_written, this, offset, field_bits, first_pin);
  };
  const auto bsrr_read = [this](std::uint32_t) {
    diagnostics_.report(name(), "BSRR is write-only; reading it returns 0 (read ODR instead)");
    return 0U;
  };
  const auto bsrr_write = [this](std::uint32_t, std::uint32_t, std::uint32_t written) {
    bsrr_written(written);
  };
  const auto lckr_write = [this](std::uint32_t, std::uint32_t, std::uint32_t written) {
    lckr_written(written);
  };
  return {
      {.offset = kModer,
       .name = "MODER",
       .reset = reset.moder,
       .writable = 0xFFFFFFFFU,
       .on_write = config(kModer, 2, 0)},
      {.offset = kOtyper,
       .name = "OTYPER",
       .writable = kPinBits,
       .on_write = config(kOtyper, 1, 0)},
      {.offset = kOspeedr,
       .name = "OSPEEDR",
       .reset = reset.ospeedr,
       .writable = 0xFFFFFFFFU,
       .on_write = config(kOspeedr, 2, 0)},
      {.offset = kPupdr,
       .name = "PUPDR",
       .reset = reset.pupdr,
       .writable = 0xFFFFFFFFU,
       .on_write = config(kPupdr, 2, 0)},
      {.offset = kIdr, .name = "IDR"},
      {.offset = kOdr,
       .name = "ODR",
       .writable = kPinBits,
       .on_write = [this](std::uint32_t, std::uint32_t, std::uint32_t) { update_pins(); }},
      {.offset = kBsrr, .name = "BSRR", .on_read = bsrr_read, .on_write = bsrr_write},
      {.offset = kLckr, .name = "LCKR", .on_write = lckr_write},
      {.offset = kAfrl, .name = "AFRL", .writable = 0xFFFFFFFFU, .on_write = config(kAfrl, 4, 0)},
      {.offset = kAfrh, .name = "AFRH", .writable = 0xFFFFFFFFU, .on_write = config(kAfrh, 4, 8)},
  };
}

// No register here has a read side effect.
bool Gpio::read_repeatable(std::uint32_t offset) const {
  return regs_.plain_read(offset);
}

Gpio::Mode Gpio::mode(int pin) const {
  return static_cast<Mode>((regs_.get(kModer) >> (2 * pin)) & 0x3U);
}

bool Gpio::open_drain(int pin) const {
  return bit(regs_.get(kOtyper), pin);
}

unsigned Gpio::alternate(int pin) const {
  const std::uint32_t afr = pin < 8 ? regs_.get(kAfrl) : regs_.get(kAfrh);
  return (afr >> (4 * (pin % 8))) & 0xFU;
}

bool Gpio::output_level(int pin) const {
  return bit(regs_.get(kOdr), pin);
}
bool Gpio::input_level(int pin) const {
  return bit(regs_.get(kIdr), pin);
}

void Gpio::set_input_level(int pin, bool level) {
  const auto mask = static_cast<std::uint16_t>(1U << pin);
  external_.driven |= mask;
  external_.level =
      static_cast<std::uint16_t>(level ? external_.level | mask : external_.level & ~mask);
  update_pins();
}

void Gpio::drive_alternate(int pin, unsigned alternate, std::optional<bool> level) {
  const auto mask = static_cast<std::uint16_t>(1U << pin);
  ExternalDrive& drive = alternate_drive_.at(alternate);
  drive.driven = static_cast<std::uint16_t>(level ? drive.driven | mask : drive.driven & ~mask);
  drive.level =
      static_cast<std::uint16_t>(level.value_or(false) ? drive.level | mask : drive.level & ~mask);
  update_pins();
}

void Gpio::add_output_listener(std::function<void(int, bool)> listener) {
  output_listeners_.push_back(std::move(listener));
}

void Gpio::add_input_edge_listener(std::function<void(int, bool)> listener) {
  input_edge_listeners_.push_back(std::move(listener));
}

void Gpio::reset() {
  regs_.reset();
  lock_ = {};
  update_pins();
}

void Gpio::config_written(std::uint32_t offset, unsigned field_bits, int first_pin,
                          std::uint32_t before, std::uint32_t after, std::uint32_t) {
  // Fields of locked pins keep their value until reset.
  const std::uint32_t field = (1U << field_bits) - 1U;
  const int fields = std::min(32 / static_cast<int>(field_bits), kPins - first_pin);
  std::uint32_t frozen = 0;
  for (int i = 0; i < fields; ++i) {
    if (bit(lock_.locked, first_pin + i)) {
      frozen |= field << (i * static_cast<int>(field_bits));
    }
  }
  if (frozen != 0) {
    regs_.set(offset, (after & ~frozen) | (before & frozen));
  }
  update_pins();
}

void Gpio::bsrr_written(std::uint32_t written) {
  const std::uint32_t set = written & kPinBits;
  const std::uint32_t reset_pins = written >> 16;
  // A pin both set and reset is set.
  regs_.set(kOdr, (regs_.get(kOdr) & ~reset_pins) | set);
  update_pins();
}

void Gpio::lckr_written(std::uint32_t written) {
  if (lock_.active) {
    return;  // LCKR and the locked pins stay as they are until reset
  }
  // The key sequence writes LCKK 1, 0, 1 with the same LCK[15:0]; anything else abandons it, and
  // a write with LCKK set starts a new one.
  const bool key = (written & kLckk) != 0;
  const auto pins = static_cast<std::uint16_t>(written & kPinBits);
  const bool expected_key = lock_.step != 1;
  if (key == expected_key && (lock_.step == 0 || pins == lock_.sequence_pins)) {
    ++lock_.step;
  } else {
    lock_.step = key ? 1 : 0;
  }
  lock_.sequence_pins = pins;
  if (lock_.step == 3) {
    lock_.active = true;
    lock_.locked = pins;
    lock_.step = 0;
  }
  regs_.set(kLckr, pins | (lock_.active ? kLckk : 0U));
}

std::uint32_t Gpio::pin_levels() const {
  const std::uint32_t moder = regs_.get(kModer);
  const std::uint32_t otyper = regs_.get(kOtyper);
  const std::uint32_t pupdr = regs_.get(kPupdr);
  const std::uint32_t odr = regs_.get(kOdr);
  std::uint32_t levels = 0;
  for (int pin = 0; pin < kPins; ++pin) {
    const bool undriven_level = bit(external_.driven, pin) ? bit(external_.level, pin)
                                                           : ((pupdr >> (2 * pin)) & 0x3U) == 1U;
    bool level = undriven_level;
    switch (static_cast<Mode>((moder >> (2 * pin)) & 0x3U)) {
      case Mode::Output:
        level = bit(odr, pin) && (!bit(otyper, pin) || undriven_level);
        break;
      case Mode::Analog:
        level = false;
        break;
      case Mode::Alternate: {
        const ExternalDrive& drive = alternate_drive_[alternate(pin)];
        if (bit(drive.driven, pin)) {
          level = bit(drive.level, pin) && (!bit(otyper, pin) || undriven_level);
        }
        break;
      }
      case Mode::Input:
        break;
    }
    if (level) {
      levels |= 1U << pin;
    }
  }
  return levels;
}

std::uint32_t Gpio::driven_outputs() const {
  std::uint32_t outputs = 0;
  for (int pin = 0; pin < kPins; ++pin) {
    const Mode pin_mode = mode(pin);
    if (pin_mode == Mode::Output ||
        (pin_mode == Mode::Alternate && bit(alternate_drive_[alternate(pin)].driven, pin))) {
      outputs |= 1U << pin;
    }
  }
  return pin_levels() & outputs;
}

void Gpio::update_pins() {
  const std::uint32_t levels = pin_levels();
  const std::uint32_t outputs = driven_outputs();
  regs_.set(kIdr, levels);
  const std::uint32_t output_changes = outputs ^ last_outputs_;
  const std::uint32_t level_changes = levels ^ last_levels_;
  last_outputs_ = outputs;
  last_levels_ = levels;
  for (int pin = 0; pin < kPins; ++pin) {
    if (!bit(output_changes, pin)) {
      continue;
    }
    for (const auto& listener : output_listeners_) {
      listener(pin, bit(outputs, pin));
    }
  }
  for (int pin = 0; pin < kPins; ++pin) {
    if (!bit(level_changes, pin)) {
      continue;
    }
    for (const auto& listener : input_edge_listeners_) {
      listener(pin, bit(levels, pin));
    }
  }
}

}  // namespace quarvel::sim
