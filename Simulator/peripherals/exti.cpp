#include "peripherals/exti.h"

#include <array>
#include <functional>

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kImr = 0x00;
constexpr std::uint32_t kRtsr = 0x08;
constexpr std::uint32_t kFtsr = 0x0C;
constexpr std::uint32_t kSwier = 0x10;
constexpr std::uint32_t kPr = 0x14;
// Lines 0-15 (GPIO), 16 PVD, 17 RTC alarm, 18 USB OTG FS wake-up, 21 RTC tamper, 22 RTC wake-up.
constexpr std::uint32_t kLines = 0x0067FFFFU;
constexpr int kGpioLines = 16;

}  // namespace

Exti::Exti(std::string_view name, Diagnostics& diagnostics, const Syscfg& syscfg)
    : RegisterPeripheral(regs_), syscfg_(syscfg), regs_(name, registers(), diagnostics) {
  regs_.set_change_listener([this] { update_requests(); });
}

std::vector<RegisterSpec> Exti::registers() {
  return {
      {.offset = kImr, .name = "IMR", .writable = kLines},
      {.offset = 0x04, .name = "EMR", .writable = kLines},
      {.offset = kRtsr, .name = "RTSR", .writable = kLines},
      {.offset = kFtsr, .name = "FTSR", .writable = kLines},
      {.offset = kSwier,
       .name = "SWIER",
       .writable = kLines,
       .on_write = std::bind_front(&Exti::swier_written, this)},
      {.offset = kPr,
       .name = "PR",
       .write_one_clears = kLines,
       .on_write = std::bind_front(&Exti::pr_written, this)},
  };
}

void Exti::input_edge(unsigned port, int line, bool rising) {
  if (line < 0 || line >= kGpioLines || syscfg_.exti_port(line) != port) {
    return;
  }
  const std::uint32_t mask = 1U << line;
  if (!regs_.bits_set(kImr, mask) || !regs_.bits_set(rising ? kRtsr : kFtsr, mask)) {
    return;
  }
  trigger(line);
}

bool Exti::pending(int line) const {
  return regs_.bits_set(kPr, 1U << line);
}

int Exti::output_for_line(int line) {
  if (line >= 0 && line <= 4) {
    return line;  // EXTI0 .. EXTI4
  }
  if (line >= 5 && line <= 9) {
    return 5;  // EXTI9_5
  }
  if (line >= 10 && line <= 15) {
    return 6;  // EXTI15_10
  }
  switch (line) {
    case 16:
      return 7;  // PVD
    case 17:
      return 8;  // RTC alarm
    case 18:
      return 9;  // USB OTG FS wake-up
    case 21:
      return 10;  // tamper and time stamp
    case 22:
      return 11;  // RTC wake-up
    default:
      return -1;
  }
}

void Exti::update_requests() {
  const std::uint32_t requesting = regs_.get(kPr) & regs_.get(kImr);
  std::array<bool, 12> high{};
  for (int line = 0; line < 32; ++line) {
    if (const int output = output_for_line(line); output >= 0 && (requesting >> line & 1U) != 0) {
      high[static_cast<std::size_t>(output)] = true;
    }
  }
  for (unsigned output = 0; output < high.size(); ++output) {
    requests_.drive(output, high[output]);
  }
}

void Exti::swier_written(std::uint32_t before, std::uint32_t after, std::uint32_t) {
  // A software trigger pends an unmasked line when its SWIER bit goes from 0 to 1.
  const std::uint32_t raised = after & ~before & regs_.get(kImr);
  for (int line = 0; line < 32; ++line) {
    if ((raised & (1U << line)) != 0) {
      trigger(line);
    }
  }
}

void Exti::pr_written(std::uint32_t, std::uint32_t, std::uint32_t written) {
  regs_.clear_bits(kSwier, written & kLines);
}

void Exti::trigger(int line) {
  regs_.set_bits(kPr, 1U << line);
}

}  // namespace quarvel::sim
