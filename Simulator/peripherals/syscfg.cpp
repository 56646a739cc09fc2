/*
 * Stores the system configuration registers and gives them little effect of their own: a remap is
 * only reported, and the compensation cell's ready bit is worked out from its power bit at read
 * time. exti_port() decodes the stored EXTICR values on each call.
 */
#include "peripherals/syscfg.h"

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kMemrmp = 0x00;
constexpr std::uint32_t kExticr1 = 0x08;
constexpr std::uint32_t kCmpcr = 0x20;
constexpr std::uint32_t kMemModeMask = 0x3U;
constexpr std::uint32_t kCmpPd = 1U << 0;
constexpr std::uint32_t kCmpReady = 1U << 8;

}  // namespace

Syscfg::Syscfg(std::string_view name, Diagnostics& diagnostics)
    : RegisterPeripheral(regs_), diagnostics_(diagnostics), regs_(name, registers(), diagnostics) {}

std::vector<RegisterSpec> Syscfg::registers() {
  const auto memrmp_written = [this](std::uint32_t before, std::uint32_t after, std::uint32_t) {
    // Mode 0 needs no report, and writing the same value again does not repeat one.
    if ((after & kMemModeMask) == 0 || after == before) {
      return;
    }
    diagnostics_.report(name(),
                        "MEMRMP selects a memory other than main flash at address 0, which the "
                        "board does not remap; address 0 still shows main flash");
  };
  const auto cmpcr_read = [](std::uint32_t stored) {
    return stored | ((stored & kCmpPd) != 0 ? kCmpReady : 0U);
  };
  return {
      {.offset = kMemrmp, .name = "MEMRMP", .writable = kMemModeMask, .on_write = memrmp_written},
      {.offset = 0x04, .name = "PMC", .writable = 0x00010000U},
      {.offset = kExticr1, .name = "EXTICR1", .writable = 0xFFFFU},
      {.offset = 0x0C, .name = "EXTICR2", .writable = 0xFFFFU},
      {.offset = 0x10, .name = "EXTICR3", .writable = 0xFFFFU},
      {.offset = 0x14, .name = "EXTICR4", .writable = 0xFFFFU},
      {.offset = kCmpcr, .name = "CMPCR", .writable = kCmpPd, .on_read = cmpcr_read},
  };
}

unsigned Syscfg::exti_port(int line) const {
  const auto index = static_cast<std::uint32_t>(line);
  return (regs_.get(kExticr1 + 4U * (index / 4U)) >> (4U * (index % 4U))) & 0xFU;
}

}  // namespace quarvel::sim
