// The firmware image as the board loads it: the flash contents of an ELF executable (every
// loadable segment at its physical address, so .data's initial values land where the start-up
// code copies them from) and its function symbols, to say where the core was.
#ifndef QUARVEL_SIM_BOARD_ELF_IMAGE_H
#define QUARVEL_SIM_BOARD_ELF_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::sim {

// A file that cannot be run on this board; what() is one sentence saying why and what to do.
class ElfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Symbol {
  std::uint32_t address;  // Thumb bit cleared
  std::uint32_t size;
  std::string name;
};

class ElfImage {
 public:
  // Larger files are refused unread: 512 KiB of flash with symbols and debug sections fit in a
  // few MiB.
  static constexpr std::size_t kFileLimitMib = 8;

  // Both throw ElfError. `name` is how messages refer to the image.
  static ElfImage load(const std::filesystem::path& path);
  static ElfImage parse(std::span<const std::uint8_t> file, std::string_view name);

  // Flash from its first byte up to the last loaded one; gaps read as erased flash (0xFF).
  const std::vector<std::uint8_t>& flash() const { return flash_; }
  std::uint32_t initial_stack_pointer() const { return word_at(0); }
  std::uint32_t reset_vector() const { return word_at(4); }

  // The function that contains `address`, if any.
  const Symbol* function_at(std::uint32_t address) const;
  // "Reset_Handler+0x1a" or, outside every function, "?".
  std::string describe(std::uint32_t address) const;
  // A symbol by its name as the source writes it: a C name, or a C++ name as it reads before
  // mangling (a file-static "__sbrk_heap_end" too).
  std::optional<std::uint32_t> symbol_address(std::string_view name) const;

 private:
  ElfImage() = default;
  std::uint32_t word_at(std::uint32_t offset) const;

  std::vector<std::uint8_t> flash_;
  std::vector<Symbol> functions_;  // by address
  std::vector<Symbol> symbols_;    // every named symbol, for lookups by name
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_BOARD_ELF_IMAGE_H
