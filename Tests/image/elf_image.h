// Read-only view of an ELF file (the firmware image or a relocatable module): its sections with
// their contents, its symbols and its program headers, read once with libelf.
#ifndef QUARVEL_TESTS_IMAGE_ELF_IMAGE_H
#define QUARVEL_TESTS_IMAGE_ELF_IMAGE_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ElfSection {
  std::string name;
  std::size_t index = 0;
  std::uint32_t type = 0;   // SHT_*
  std::uint64_t flags = 0;  // SHF_*
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> bytes;  // empty for sections without contents

  bool contains(std::uint64_t at) const { return at >= address && at - address < size; }
};

struct ElfSymbol {
  std::string name;
  std::uint64_t value = 0;
  std::uint64_t size = 0;
  unsigned bind = 0;        // STB_*
  unsigned type = 0;        // STT_*
  std::size_t section = 0;  // st_shndx: SHN_UNDEF, SHN_ABS or a section index
};

struct ElfSegment {
  std::uint32_t type = 0;  // PT_*
  std::uint64_t virtual_address = 0;
  std::uint64_t physical_address = 0;
  std::uint64_t file_size = 0;
  std::uint64_t memory_size = 0;
};

class ElfImage {
 public:
  // Throws std::runtime_error naming the file when it cannot be read as ELF.
  explicit ElfImage(const std::filesystem::path& path);

  std::uint16_t file_type() const { return file_type_; }  // ET_EXEC, ET_REL
  std::uint64_t entry() const { return entry_; }
  const std::vector<ElfSection>& sections() const { return sections_; }
  const std::vector<ElfSymbol>& symbols() const { return symbols_; }
  const std::vector<ElfSegment>& segments() const { return segments_; }

  const ElfSection* section(std::string_view name) const;
  const ElfSection& section_at(std::size_t index) const { return sections_.at(index); }
  // Every symbol of that name, local ones included.
  std::vector<ElfSymbol> symbols_named(std::string_view name) const;
  // The defined global or weak symbol of that name.
  std::optional<ElfSymbol> external_symbol(std::string_view name) const;
  // Little-endian value at an address inside an allocated section with contents.
  std::optional<std::uint32_t> word_at(std::uint64_t address) const;
  std::optional<std::uint16_t> halfword_at(std::uint64_t address) const;
  std::optional<std::uint8_t> byte_at(std::uint64_t address) const;

 private:
  std::optional<std::uint64_t> read_at(std::uint64_t address, std::size_t count) const;

  std::uint16_t file_type_ = 0;
  std::uint64_t entry_ = 0;
  std::vector<ElfSection> sections_;
  std::vector<ElfSymbol> symbols_;
  std::vector<ElfSegment> segments_;
};

#endif  // QUARVEL_TESTS_IMAGE_ELF_IMAGE_H
