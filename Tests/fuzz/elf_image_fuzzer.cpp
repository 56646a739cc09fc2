// The firmware image loader on arbitrary bytes. ElfError is how it refuses a file; an image it
// accepts must answer the questions the board asks of it: its vectors, the function at an
// address, and a symbol by name (which demangles every C++ name in the image).
#include <cstddef>
#include <cstdint>
#include <span>

#include "board/elf_image.h"
#include "finding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto image = quarvel::sim::ElfImage::parse(std::span(data, size), "fuzz.elf");
    quarvel::fuzz::require(image.flash().size() >= 8, "an accepted image holds its vectors");
    image.describe(image.reset_vector());
    image.describe(image.initial_stack_pointer());
    image.symbol_address("Reset_Handler");
  } catch (const quarvel::sim::ElfError&) {
    // A refusal; its message is tested by the loader's unit tests.
  }
  return 0;
}
