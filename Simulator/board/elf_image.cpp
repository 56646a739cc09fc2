#include "board/elf_image.h"

#include <cxxabi.h>
#include <gelf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <tuple>

#include "core/cpu.h"
#include "core/file_contents.h"
#include "core/hex.h"
#include "core/text_excerpt.h"

namespace quarvel::sim {
namespace {

constexpr std::uint8_t kErasedFlash = 0xFF;
constexpr std::uint64_t kVectorBytes = 8;  // initial stack pointer and reset vector

struct ElfCloser {
  void operator()(Elf* elf) const { elf_end(elf); }
};
using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

// A C++ symbol's name as written in the source ("_ZL15__sbrk_heap_end": "__sbrk_heap_end");
// other names as they are.
std::string demangled(const std::string& name) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> text(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && text ? std::string(text.get()) : name;
}

bool inside(std::uint64_t start, std::uint64_t size, std::uint32_t base, std::uint32_t span) {
  return start >= base && size <= span && start - base <= span - size;
}

class Parser {
 public:
  Parser(std::span<const std::uint8_t> file, std::string_view name)
      : file_(file.begin(), file.end()), name_(quoted_name(name)) {}

  void open() {
    elf_version(EV_CURRENT);
    elf_.reset(elf_memory(file_.data(), file_.size()));
    if (!elf_ || elf_kind(elf_.get()) != ELF_K_ELF) {
      fail("is not an ELF file; give the firmware's linked .elf image (not .bin or .hex)");
    }
    GElf_Ehdr header;
    if (gelf_getehdr(elf_.get(), &header) == nullptr) {
      unreadable("its ELF header");
    }
    if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_machine != EM_ARM) {
      fail(
          "is not a 32-bit little-endian ARM image; build the firmware for the STM32F401RE "
          "with arm-none-eabi-gcc");
    }
    const auto table_fits = [this](std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
      return count == 0 || (offset <= file_.size() && count * size <= file_.size() - offset);
    };
    if (!table_fits(header.e_phoff, header.e_phnum, header.e_phentsize) ||
        !table_fits(header.e_shoff, header.e_shnum, header.e_shentsize)) {
      damaged("its header tables run past the end of the file");
    }
    if (header.e_type != ET_EXEC) {
      fail(
          "is not a linked executable (an object file or library?); give the linked firmware "
          "image quarvel.elf");
    }
  }

  std::vector<std::uint8_t> flash() {
    std::size_t count = 0;
    if (elf_getphdrnum(elf_.get(), &count) != 0) {
      unreadable("its number of program headers");
    }
    std::vector<std::uint8_t> flash;
    for (std::size_t i = 0; i < count; ++i) {
      GElf_Phdr segment;
      if (gelf_getphdr(elf_.get(), static_cast<int>(i), &segment) == nullptr) {
        unreadable("program header " + std::to_string(i));
      }
      if (segment.p_type != PT_LOAD || segment.p_memsz == 0) {
        continue;
      }
      if (segment.p_filesz > segment.p_memsz) {
        damaged("segment " + std::to_string(i) + " stores " + std::to_string(segment.p_filesz) +
                " bytes in the file but takes only " + std::to_string(segment.p_memsz) +
                " in memory");
      }
      check_placement(segment);
      if (segment.p_filesz == 0) {
        continue;
      }
      if (segment.p_offset > file_.size() || segment.p_filesz > file_.size() - segment.p_offset) {
        damaged("the bytes of segment " + std::to_string(i) + " run past the end of the file");
      }
      Elf_Data* data = elf_getdata_rawchunk(elf_.get(), static_cast<std::int64_t>(segment.p_offset),
                                            segment.p_filesz, ELF_T_BYTE);
      if (data == nullptr || data->d_buf == nullptr) {
        unreadable("the bytes of segment " + std::to_string(i));
      }
      const std::size_t offset = segment.p_paddr - kFlashBase;
      if (offset == 0 && segment.p_filesz >= kVectorBytes) {
        vectors_loaded_ = true;
      }
      if (flash.size() < offset + segment.p_filesz) {
        flash.resize(offset + segment.p_filesz, kErasedFlash);
      }
      const auto* bytes = static_cast<const std::uint8_t*>(data->d_buf);
      std::copy(bytes, bytes + segment.p_filesz,
                flash.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return flash;
  }

  // Every named symbol, from the first symbol table; images without one still run.
  std::vector<Symbol> symbols(std::vector<Symbol>& functions) {
    std::vector<Symbol> named;
    std::vector<std::tuple<std::uint32_t, bool, std::string, std::uint32_t>> found;
    Elf_Scn* section = nullptr;
    while ((section = elf_nextscn(elf_.get(), section)) != nullptr) {
      GElf_Shdr header;
      if (gelf_getshdr(section, &header) == nullptr) {
        unreadable("section header " + std::to_string(elf_ndxscn(section)));
      }
      if (header.sh_type != SHT_SYMTAB || header.sh_entsize == 0) {
        continue;
      }
      Elf_Data* data = elf_getdata(section, nullptr);
      if (data == nullptr) {
        unreadable("its symbol table");
      }
      const std::size_t count = header.sh_size / header.sh_entsize;
      for (std::size_t i = 1; i < count; ++i) {
        GElf_Sym symbol;
        if (gelf_getsym(data, static_cast<int>(i), &symbol) == nullptr) {
          unreadable("symbol " + std::to_string(i));
        }
        const char* name = elf_strptr(elf_.get(), header.sh_link, symbol.st_name);
        if (name == nullptr || *name == '\0' || symbol.st_shndx == SHN_UNDEF) {
          continue;
        }
        const auto value = static_cast<std::uint32_t>(symbol.st_value);
        named.push_back({value, static_cast<std::uint32_t>(symbol.st_size), name});
        if (GELF_ST_TYPE(symbol.st_info) == STT_FUNC) {
          // Thumb functions carry bit 0; weak aliases lose to the global name they alias.
          found.emplace_back(value & ~1U, GELF_ST_BIND(symbol.st_info) != STB_GLOBAL, name,
                             static_cast<std::uint32_t>(symbol.st_size));
        }
      }
      break;
    }
    std::sort(found.begin(), found.end());
    for (auto& [address, weak, name, size] : found) {
      if (!functions.empty() && functions.back().address == address) {
        continue;
      }
      functions.push_back({address, size, std::move(name)});
    }
    return named;
  }

  void check_vectors(const std::vector<std::uint8_t>& flash) const {
    if (!vectors_loaded_) {
      fail(
          "has no vector table at the start of flash (0x08000000); link it with the "
          "STM32F401RE memory layout");
    }
    std::uint32_t sp = 0;
    std::uint32_t reset = 0;
    std::memcpy(&sp, flash.data(), 4);
    std::memcpy(&reset, flash.data() + 4, 4);
    if (sp <= kSramBase || sp > kSramBase + kSramSize) {
      fail("has an initial stack pointer of " + hex(sp) +
           ", outside the 96 KiB SRAM at 0x20000000; link it with the STM32F401RE memory "
           "layout");
    }
    if ((reset & 1U) == 0 || !inside(reset & ~1U, 2, kFlashBase, kFlashSize)) {
      fail("has a reset vector of " + hex(reset) +
           ", which is not Thumb code in flash; link it with the STM32F401RE memory layout");
    }
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw ElfError(name_ + " " + what + ".");
  }
  [[noreturn]] void damaged(const std::string& what) const {
    fail("is a damaged ELF file (" + what + "); rebuild the firmware");
  }
  // A libelf call on `what` has just failed: libelf's reason follows, when it gave one
  // (elf_errmsg(0) is null once elf_errno() has taken the error).
  [[noreturn]] void unreadable(const std::string& what) const {
    const char* why = elf_errmsg(elf_errno());
    damaged("cannot read " + what + (why != nullptr ? std::string(": ") + why : std::string()));
  }

  void check_placement(const GElf_Phdr& segment) const {
    if (segment.p_filesz != 0 &&
        !inside(segment.p_paddr, segment.p_filesz, kFlashBase, kFlashSize)) {
      fail("has a loadable segment at " + hex(segment.p_paddr) + " of " +
           std::to_string(segment.p_filesz) +
           " bytes that lies outside the 512 KiB flash at 0x08000000; link it with the "
           "STM32F401RE memory layout");
    }
    if (!inside(segment.p_vaddr, segment.p_memsz, kFlashBase, kFlashSize) &&
        !inside(segment.p_vaddr, segment.p_memsz, kSramBase, kSramSize)) {
      fail("has a segment that runs at " + hex(segment.p_vaddr) + " with " +
           std::to_string(segment.p_memsz) +
           " bytes, outside the flash and the 96 KiB SRAM of the STM32F401RE; link it with the "
           "STM32F401RE memory layout");
    }
  }

  std::vector<char> file_;  // libelf reads the image in place
  std::string name_;
  ElfHandle elf_;
  bool vectors_loaded_ = false;
};

}  // namespace

ElfImage ElfImage::load(const std::filesystem::path& path) {
  std::string why;
  const auto bytes = read_file_contents(path, ElfImage::kFileLimitMib, why);
  if (!bytes) {
    throw ElfError("Cannot read the firmware image " + quoted_name(path.string()) + " (" + why +
                   "); build it with 'make firmware' or check the path.");
  }
  return parse({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()},
               path.string());
}

ElfImage ElfImage::parse(std::span<const std::uint8_t> file, std::string_view name) {
  Parser parser(file, name);
  parser.open();
  ElfImage image;
  image.flash_ = parser.flash();
  parser.check_vectors(image.flash_);
  image.symbols_ = parser.symbols(image.functions_);
  return image;
}

std::uint32_t ElfImage::word_at(std::uint32_t offset) const {
  std::uint32_t word = 0;
  std::memcpy(&word, flash_.data() + offset, sizeof word);
  return word;
}

const Symbol* ElfImage::function_at(std::uint32_t address) const {
  const std::uint32_t where = address & ~1U;
  auto after = std::upper_bound(functions_.begin(), functions_.end(), where,
                                [](std::uint32_t a, const Symbol& f) { return a < f.address; });
  if (after == functions_.begin()) {
    return nullptr;
  }
  const Symbol& candidate = *std::prev(after);
  // A symbol without a size (an assembler label) names its own address only.
  const std::uint32_t size = candidate.size != 0 ? candidate.size : 1;
  if (where - candidate.address >= size) {
    return nullptr;
  }
  return &candidate;
}

std::string ElfImage::describe(std::uint32_t address) const {
  const Symbol* function = function_at(address);
  if (function == nullptr) {
    return "?";
  }
  const std::uint32_t offset = (address & ~1U) - function->address;
  if (offset == 0) {
    return function->name;
  }
  char text[16];
  std::snprintf(text, sizeof text, "+0x%x", offset);
  return function->name + text;
}

std::optional<std::uint32_t> ElfImage::symbol_address(std::string_view name) const {
  for (const Symbol& symbol : symbols_) {
    if (symbol.name == name || demangled(symbol.name) == name) {
      return symbol.address;
    }
  }
  return std::nullopt;
}

}  // namespace quarvel::sim
