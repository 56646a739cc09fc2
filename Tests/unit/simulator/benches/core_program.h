// Small Thumb programs for the core tests, assembled on the fly with the cross toolchain, and a
// bare core (no peripherals) that runs them.
//
// A program's body defines `reset` and any handlers it needs: nmi, hardfault, memmanage,
// busfault, usagefault, svc, pendsv, systick, irq0 .. irq84 (the table runs to the highest one
// defined, irq3 at least). The vector table at 0x08000000 (also seen at 0) holds SP 0x20018000,
// those handlers with their Thumb bit, and a branch-to-self default for the others. Assembled for
// cortex-m4 with fpv4-sp-d16.
#ifndef QUARVEL_TESTS_CORE_PROGRAM_H
#define QUARVEL_TESTS_CORE_PROGRAM_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/cpu.h"
#include "core/diagnostics.h"
#include "core/timeline.h"

namespace quarvel::sim::testing {

constexpr std::uint32_t kInitialSp = 0x20018000U;

// The flash image of `body`; throws std::runtime_error with the assembler's output on failure.
std::vector<std::uint8_t> assemble_program(std::string_view body);
// Just the machine code of `instructions`, without a vector table.
std::vector<std::uint8_t> assemble_code(std::string_view instructions);

// `line` (an assembler line with its newline) `times` times over.
inline std::string repeated(const std::string& line, int times) {
  std::string lines;
  for (int i = 0; i < times; ++i) {
    lines += line;
  }
  return lines;
}

struct BareCore {
  explicit BareCore(std::string_view body);

  RunOutcome run(Cycles limit = 10'000'000);
  std::uint32_t word(std::uint32_t address) const { return cpu.read_u32(address); }
  std::vector<int> entries() const;  // exception numbers entered, in order

  Timeline timeline;
  Diagnostics diagnostics{timeline};
  Cpu cpu{timeline, diagnostics};
  std::vector<ExceptionEvent> events;
};

}  // namespace quarvel::sim::testing

#endif  // QUARVEL_TESTS_CORE_PROGRAM_H
