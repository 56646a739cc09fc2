// Small firmware images for board tests, written as ELF files in memory: hand-assembled Thumb
// code (the assembly is next to the bytes) or deliberately broken files for the loader.
#ifndef QUARVEL_TESTS_BOARD_TEST_IMAGES_H
#define QUARVEL_TESTS_BOARD_TEST_IMAGES_H

#include <elf.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quarvel::sim::test {

struct ElfSegment {
  std::uint32_t physical;
  std::uint32_t virtual_address;
  std::vector<std::uint8_t> bytes;
  std::uint32_t memory_size = 0;  // 0: as many bytes as in the file
};

struct ElfSymbol {
  std::string name;
  std::uint32_t value;
  std::uint32_t size;
  bool function = true;
  bool weak = false;
};

struct ElfSpec {
  std::uint16_t machine = EM_ARM;
  std::uint16_t type = ET_EXEC;
  std::vector<ElfSegment> segments;
  std::vector<ElfSymbol> symbols;
};

std::vector<std::uint8_t> build_elf(const ElfSpec& spec);

// A program that sets PA5 and PA2 (USART2 TX, AF7), USART2 at 115200 baud from the 16 MHz reset
// clock and SysTick at 1 ms, then idles; the SysTick handler toggles the LED and sends the next
// of "0123...", 64 characters round, whenever the transmitter has room.
ElfSpec blink_image();
// A program that routes EXTI line 13 to PC13 (falling edge, unmasked, but not enabled at the
// NVIC), starts SysTick at 1 ms with an empty handler and idles.
ElfSpec button_image();
// A program whose first load is from an address nothing answers at: a bus fault that ends in
// the handler `fault`, which loops for ever.
ElfSpec crash_image();

// A file under the test's temporary directory, removed with the object.
class TempFile {
 public:
  TempFile(const std::string& name, const std::vector<std::uint8_t>& bytes);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quarvel::sim::test

#endif  // QUARVEL_TESTS_BOARD_TEST_IMAGES_H
