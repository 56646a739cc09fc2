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

Syscfg::Syscfg(Diagnostics& diagnostics)
    : RegisterPeripheral(regs_),
      diagnostics_(diagnostics),
      regs_("SYSCFG", registers(), diagnostics) {}

std::vector<RegisterSpec> Syscfg::registers() {
  const auto memrmp_written = [this](std::uint32_t before, std::uint32_t after, std::uint32_t) {
    if ((after & kMemModeMask) == 0 || after == before) {
      return;
    }
    diagnostics_.report("SYSCFG",
                        "MEMRMP selects a memory other than main flash at address 0, which the "
                        "board does not remap; address 0 still shows main flash");
  };
  const auto cmpcr_read = [](std::uint32_t stored) {
    return stored | ((stored & kCmpPd) != 0 ? kCmpReady : 0U);
  };
  // offset, name, reset, rw, rc_w0, rc_w1, on_read, on_write
  return {
      {kMemrmp, "MEMRMP", 0, kMemModeMask, 0, 0, nullptr, memrmp_written},
      {0x04, "PMC", 0, 0x00010000U, 0, 0, nullptr, nullptr},
      {kExticr1, "EXTICR1", 0, 0xFFFFU, 0, 0, nullptr, nullptr},
      {0x0C, "EXTICR2", 0, 0xFFFFU, 0, 0, nullptr, nullptr},
      {0x10, "EXTICR3", 0, 0xFFFFU, 0, 0, nullptr, nullptr},
      {0x14, "EXTICR4", 0, 0xFFFFU, 0, 0, nullptr, nullptr},
      {kCmpcr, "CMPCR", 0, kCmpPd, 0, 0, cmpcr_read, nullptr},
  };
}

unsigned Syscfg::exti_port(int line) const {
  const auto index = static_cast<std::uint32_t>(line);
  return (regs_.get(kExticr1 + 4U * (index / 4U)) >> (4U * (index % 4U))) & 0xFU;
}

}  // namespace quarvel::sim
