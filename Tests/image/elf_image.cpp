/*
 * Loads an ELF file once and answers queries from its own copies. The constructor walks sections,
 * symbols and program headers through libelf and stores them in vectors, so no libelf handle
 * outlives it. Lookups are linear scans in file order where the first match wins, and the word,
 * halfword and byte reads share one bounds-checked reader.
 */
#include "elf_image.h"

#include <gelf.h>
#include <libelf.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace {

struct ElfEnd {
  void operator()(Elf* elf) const { elf_end(elf); }
};
using ElfHandle = std::unique_ptr<Elf, ElfEnd>;

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what) {
  throw std::runtime_error("cannot read " + path.string() + " as ELF (" + what +
                           "): rebuild the firmware with cmake --build --preset target");
}

std::vector<char> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fail(path, "cannot open the file");
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

ElfImage::ElfImage(const std::filesystem::path& path) {
  // libelf requires this version handshake before its other calls.
  if (elf_version(EV_CURRENT) == EV_NONE) {
    fail(path, elf_errmsg(-1));
  }
  // elf_memory works on this buffer without copying it. Declared before the handle, the buffer is
  // destroyed after it.
  std::vector<char> bytes = read_file(path);
  const ElfHandle elf(elf_memory(bytes.data(), bytes.size()));
  GElf_Ehdr header;
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF || gelf_getehdr(elf.get(), &header) == nullptr) {
    // Argument -1 makes elf_errmsg return a message even when no error is recorded, never null,
    // which std::string could not take.
    fail(path, elf_errmsg(-1));
  }
  file_type_ = header.e_type;
  entry_ = header.e_entry;

  std::size_t names_index = 0;
  if (elf_getshdrstrndx(elf.get(), &names_index) != 0) {
    fail(path, elf_errmsg(-1));
  }
  // elf_nextscn starts at index 1. This placeholder keeps each position in sections_ equal to the
  // ELF section index, which section_at and symbol section numbers rely on.
  sections_.push_back(ElfSection{});  // index 0, the null section
  for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn != nullptr;
       scn = elf_nextscn(elf.get(), scn)) {
    GElf_Shdr shdr;
    gelf_getshdr(scn, &shdr);
    ElfSection section;
    section.name = elf_strptr(elf.get(), names_index, shdr.sh_name);
    section.index = elf_ndxscn(scn);
    section.type = shdr.sh_type;
    section.flags = shdr.sh_flags;
    section.address = shdr.sh_addr;
    section.size = shdr.sh_size;
    // A NOBITS section such as .bss has a size but no bytes in the file; its bytes stay empty, so
    // read_at passes over it.
    if (shdr.sh_type != SHT_NOBITS) {
      if (const Elf_Data* data = elf_rawdata(scn, nullptr); data != nullptr && data->d_buf) {
        const auto* begin = static_cast<const std::uint8_t*>(data->d_buf);
        section.bytes.assign(begin, begin + data->d_size);
      }
    }
    if (shdr.sh_type == SHT_SYMTAB) {
      Elf_Data* data = elf_getdata(scn, nullptr);
      // A zero entry size would divide by zero, so it counts as no symbols. With 16-byte entries,
      // a 160-byte table gives 10, of which 1 to 9 are read.
      const std::size_t count = shdr.sh_entsize == 0 ? 0 : shdr.sh_size / shdr.sh_entsize;
      // Entry 0 is the reserved null symbol.
      for (std::size_t i = 1; i < count; ++i) {
        GElf_Sym sym;
        gelf_getsym(data, static_cast<int>(i), &sym);
        // For a symbol table, sh_link is the index of the string table holding its names.
        const char* name = elf_strptr(elf.get(), shdr.sh_link, sym.st_name);
        symbols_.push_back(ElfSymbol{name ? name : "", sym.st_value, sym.st_size,
                                     static_cast<unsigned>(GELF_ST_BIND(sym.st_info)),
                                     static_cast<unsigned>(GELF_ST_TYPE(sym.st_info)),
                                     sym.st_shndx});
      }
    }
    sections_.push_back(std::move(section));
  }

  std::size_t segment_count = 0;
  elf_getphdrnum(elf.get(), &segment_count);
  for (std::size_t i = 0; i < segment_count; ++i) {
    GElf_Phdr phdr;
    gelf_getphdr(elf.get(), static_cast<int>(i), &phdr);
    segments_.push_back(
        ElfSegment{phdr.p_type, phdr.p_vaddr, phdr.p_paddr, phdr.p_filesz, phdr.p_memsz});
  }
}

// The pointer refers into sections_, so it is valid only while this image lives.
const ElfSection* ElfImage::section(std::string_view name) const {
  for (const ElfSection& section : sections_) {
    if (section.name == name) {
      return &section;
    }
  }
  return nullptr;
}

std::vector<ElfSymbol> ElfImage::symbols_named(std::string_view name) const {
  std::vector<ElfSymbol> found;
  for (const ElfSymbol& symbol : symbols_) {
    if (symbol.name == name) {
      found.push_back(symbol);
    }
  }
  return found;
}

std::optional<ElfSymbol> ElfImage::external_symbol(std::string_view name) const {
  for (const ElfSymbol& symbol : symbols_) {
    // An undefined entry is only a reference to a symbol defined elsewhere, and local symbols may
    // repeat a name across source files, so both are passed over.
    if (symbol.name == name && symbol.section != SHN_UNDEF &&
        (symbol.bind == STB_GLOBAL || symbol.bind == STB_WEAK)) {
      return symbol;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ElfImage::read_at(std::uint64_t address, std::size_t count) const {
  for (const ElfSection& section : sections_) {
    // Sections that are not loaded usually carry address 0 and would wrongly match low addresses.
    // contains runs before the subtraction, so the offset cannot wrap. The whole read must fit in
    // one section: with 6 bytes at 0x100, a word at 0x102 fits (2 + 4 = 6), one at 0x103 does not.
    if ((section.flags & SHF_ALLOC) == 0 || section.bytes.empty() || !section.contains(address) ||
        address - section.address + count > section.bytes.size()) {
      continue;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      // The lowest address supplies the lowest bits: 78 56 34 12 becomes 0x12345678.
      value |= std::uint64_t{section.bytes[address - section.address + i]} << (8 * i);
    }
    return value;
  }
  return std::nullopt;
}

namespace {

// The cast loses nothing, since each caller reads exactly as many bytes as T holds; an empty
// result stays empty.
template <typename T>
std::optional<T> narrowed(std::optional<std::uint64_t> value) {
  return value ? std::optional<T>(static_cast<T>(*value)) : std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> ElfImage::word_at(std::uint64_t address) const {
  return narrowed<std::uint32_t>(read_at(address, 4));
}

std::optional<std::uint16_t> ElfImage::halfword_at(std::uint64_t address) const {
  return narrowed<std::uint16_t>(read_at(address, 2));
}

std::optional<std::uint8_t> ElfImage::byte_at(std::uint64_t address) const {
  return narrowed<std::uint8_t>(read_at(address, 1));
}
