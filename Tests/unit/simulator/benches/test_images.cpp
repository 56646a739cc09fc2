#include "benches/test_images.h"

#include <unistd.h>

#include <cstring>
#include <fstream>

namespace quarvel::sim::test {
namespace {

template <typename T>
void put(std::vector<std::uint8_t>& out, std::size_t at, const T& value) {
  std::memcpy(out.data() + at, &value, sizeof value);
}

std::size_t append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
  out.resize((out.size() + 3) & ~std::size_t{3});
  const std::size_t at = out.size();
  out.insert(out.end(), bytes.begin(), bytes.end());
  return at;
}

std::vector<std::uint8_t> as_bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

}  // namespace

std::vector<std::uint8_t> build_elf(const ElfSpec& spec) {
  const std::size_t program_headers = sizeof(Elf32_Ehdr);
  std::vector<std::uint8_t> out(program_headers + spec.segments.size() * sizeof(Elf32_Phdr));

  for (std::size_t i = 0; i < spec.segments.size(); ++i) {
    const ElfSegment& s = spec.segments[i];
    Elf32_Phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_offset = static_cast<Elf32_Off>(append(out, s.bytes));
    ph.p_vaddr = s.virtual_address;
    ph.p_paddr = s.physical;
    ph.p_filesz = static_cast<Elf32_Word>(s.bytes.size());
    ph.p_memsz = s.memory_size != 0 ? s.memory_size : ph.p_filesz;
    ph.p_flags = PF_R | PF_X;
    ph.p_align = 4;
    put(out, program_headers + i * sizeof(Elf32_Phdr), ph);
  }

  std::string names(1, '\0');
  std::vector<std::uint8_t> table(sizeof(Elf32_Sym), 0);
  for (const ElfSymbol& symbol : spec.symbols) {
    Elf32_Sym entry{};
    entry.st_name = static_cast<Elf32_Word>(names.size());
    entry.st_value = symbol.value;
    entry.st_size = symbol.size;
    entry.st_info =
        ELF32_ST_INFO(symbol.weak ? STB_WEAK : STB_GLOBAL, symbol.function ? STT_FUNC : STT_OBJECT);
    entry.st_shndx = SHN_ABS;
    names += symbol.name + '\0';
    const std::size_t at = table.size();
    table.resize(at + sizeof entry);
    put(table, at, entry);
  }
  const std::string section_names = std::string("\0.symtab\0.strtab\0.shstrtab\0", 27);
  const std::size_t symtab_at = append(out, table);
  const std::size_t strtab_at = append(out, as_bytes(names));
  const std::size_t shstrtab_at = append(out, as_bytes(section_names));

  const auto section = [](Elf32_Word name, Elf32_Word type, std::size_t offset, std::size_t size) {
    Elf32_Shdr sh{};
    sh.sh_name = name;
    sh.sh_type = type;
    sh.sh_offset = static_cast<Elf32_Off>(offset);
    sh.sh_size = static_cast<Elf32_Word>(size);
    sh.sh_addralign = 1;
    return sh;
  };
  Elf32_Shdr symtab = section(1, SHT_SYMTAB, symtab_at, table.size());
  symtab.sh_link = 2;
  symtab.sh_info = 1;
  symtab.sh_entsize = sizeof(Elf32_Sym);
  symtab.sh_addralign = 4;
  const Elf32_Shdr sections[] = {Elf32_Shdr{}, symtab,
                                 section(9, SHT_STRTAB, strtab_at, names.size()),
                                 section(17, SHT_STRTAB, shstrtab_at, section_names.size())};
  out.resize((out.size() + 3) & ~std::size_t{3});
  const std::size_t section_headers = out.size();
  out.resize(out.size() + sizeof sections);
  std::memcpy(out.data() + section_headers, sections, sizeof sections);

  Elf32_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS32;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = spec.type;
  eh.e_machine = spec.machine;
  eh.e_version = EV_CURRENT;
  eh.e_entry = spec.segments.empty() ? 0 : spec.segments.front().virtual_address;
  eh.e_phoff = static_cast<Elf32_Off>(program_headers);
  eh.e_shoff = static_cast<Elf32_Off>(section_headers);
  eh.e_flags = EF_ARM_EABI_VER5;
  eh.e_ehsize = sizeof(Elf32_Ehdr);
  eh.e_phentsize = sizeof(Elf32_Phdr);
  eh.e_phnum = static_cast<Elf32_Half>(spec.segments.size());
  eh.e_shentsize = sizeof(Elf32_Shdr);
  eh.e_shnum = 4;
  eh.e_shstrndx = 3;
  put(out, 0, eh);
  return out;
}

ElfSpec blink_image() {
  // vectors: .word 0x20018000, reset+1, 13 x fault+1, tick+1
  // reset  (0x08000040):
  //   ldr r0, =0x40023800; ldr r1, [r0, #0x30]; orr r1, #1; str r1, [r0, #0x30]    GPIOA clock
  //   ldr r1, [r0, #0x40]; orr r1, #(1 << 17); str r1, [r0, #0x40]                   USART2 clock
  //   ldr r0, =0x40020000; ldr r1, [r0]; bic r1, #0xcf0; orr r1, #0x420; str r1, [r0]  PA2 AF, PA5
  //   out ldr r1, [r0, #0x20]; bic r1, #0xf00; orr r1, #0x700; str r1, [r0, #0x20]         PA2 AF7
  //   ldr r0, =0x40004400; movs r1, #139; str r1, [r0, #8]                            BRR
  //   movw r1, #0x2008; str r1, [r0, #0xc]                                            UE | TE
  //   ldr r0, =0xe000e010; movw r1, #15999; str r1, [r0, #4]; movs r1, #0
  //   str r1, [r0, #8]; movs r1, #7; str r1, [r0]                                     SysTick 1 ms
  //   movs r4, #0
  // idle   (0x0800008a): adds r4, #1; b idle
  // tick   (0x0800008e):
  //   ldr r0, =0x40020000; ldr r1, [r0, #0x14]; eor r1, #0x20; str r1, [r0, #0x14]   toggle PA5
  //   ldr r0, =0x40004400; ldr r1, [r0]; tst r1, #0x80; beq 1f                        TXE?
  //   and r2, r5, #0x3f; adds r2, #0x30; str r2, [r0, #4]; adds r5, #1
  //   1: bx lr
  // fault  (0x080000ae): b fault
  // literal pool (0x080000b0)
  std::vector<std::uint8_t> code = {
      0x00, 0x80, 0x01, 0x20, 0x41, 0x00, 0x00, 0x08, 0xaf, 0x00, 0x00, 0x08, 0xaf, 0x00, 0x00,
      0x08, 0xaf, 0x00, 0x00, 0x08, 0xaf, 0x00, 0x00, 0x08, 0xaf, 0x00, 0x00, 0x08, 0xaf, 0x00,
      0x00, 0x08, 0xaf, 0x00, 0x00, 0x08, 0xaf, 0x00, 0x00, 0x08, 0xaf, 0x00, 0x00, 0x08, 0xaf,
      0x00, 0x00, 0x08, 0xaf, 0x00, 0x00, 0x08, 0xaf, 0x00, 0x00, 0x08, 0xaf, 0x00, 0x00, 0x08,
      0x8f, 0x00, 0x00, 0x08, 0x1b, 0x48, 0x01, 0x6b, 0x41, 0xf0, 0x01, 0x01, 0x01, 0x63, 0x01,
      0x6c, 0x41, 0xf4, 0x00, 0x31, 0x01, 0x64, 0x18, 0x48, 0x01, 0x68, 0x21, 0xf4, 0x4f, 0x61,
      0x41, 0xf4, 0x84, 0x61, 0x01, 0x60, 0x01, 0x6a, 0x21, 0xf4, 0x70, 0x61, 0x41, 0xf4, 0xe0,
      0x61, 0x01, 0x62, 0x12, 0x48, 0x8b, 0x21, 0x81, 0x60, 0x42, 0xf2, 0x08, 0x01, 0xc1, 0x60,
      0x10, 0x48, 0x43, 0xf6, 0x7f, 0x61, 0x41, 0x60, 0x00, 0x21, 0x81, 0x60, 0x07, 0x21, 0x01,
      0x60, 0x00, 0x24, 0x01, 0x34, 0xfd, 0xe7, 0x09, 0x48, 0x41, 0x69, 0x81, 0xf0, 0x20, 0x01,
      0x41, 0x61, 0x07, 0x48, 0x01, 0x68, 0x11, 0xf0, 0x80, 0x0f, 0x04, 0xd0, 0x05, 0xf0, 0x3f,
      0x02, 0x30, 0x32, 0x42, 0x60, 0x01, 0x35, 0x70, 0x47, 0xfe, 0xe7, 0x00, 0x38, 0x02, 0x40,
      0x00, 0x00, 0x02, 0x40, 0x00, 0x44, 0x00, 0x40, 0x10, 0xe0, 0x00, 0xe0};
  return ElfSpec{EM_ARM,
                 ET_EXEC,
                 {{0x08000000, 0x08000000, std::move(code)}},
                 {{"vectors", 0x08000000, 0x40, false},
                  {"reset", 0x08000041, 0x4a},
                  {"idle", 0x0800008b, 0x04},
                  {"tick", 0x0800008f, 0x20},
                  {"fault", 0x080000af, 0x02}}};
}

ElfSpec button_image() {
  // vectors: .word 0x20018000, reset+1, 13 x fault+1, tick+1
  // reset (0x08000040):
  //   ldr r0, =0x40023800; ldr r1, [r0, #0x30]; orr r1, #4; str r1, [r0, #0x30]          GPIOC
  //   clock ldr r1, [r0, #0x44]; orr r1, #(1 << 14); str r1, [r0, #0x44] SYSCFG clock ldr r0,
  //   =0x40013800; movs r1, #0x20; str r1, [r0, #0x14]                           EXTICR4: PC13 ldr
  //   r0, =0x40013c00; mov r1, #(1 << 13); str r1, [r0]; str r1, [r0, #0xc]          IMR, FTSR ldr
  //   r0, =0xe000e010; movw r1, #15999; str r1, [r0, #4]; movs r1, #0 str r1, [r0, #8]; movs r1,
  //   #7; str r1, [r0]                                        SysTick 1 ms
  // idle  (0x08000072): adds r4, #1; b idle
  // tick  (0x08000076): bx lr
  // fault (0x08000078): b fault
  // literal pool (0x0800007c)
  std::vector<std::uint8_t> code = {
      0x00, 0x80, 0x01, 0x20, 0x41, 0x00, 0x00, 0x08, 0x79, 0x00, 0x00, 0x08, 0x79, 0x00,
      0x00, 0x08, 0x79, 0x00, 0x00, 0x08, 0x79, 0x00, 0x00, 0x08, 0x79, 0x00, 0x00, 0x08,
      0x79, 0x00, 0x00, 0x08, 0x79, 0x00, 0x00, 0x08, 0x79, 0x00, 0x00, 0x08, 0x79, 0x00,
      0x00, 0x08, 0x79, 0x00, 0x00, 0x08, 0x79, 0x00, 0x00, 0x08, 0x79, 0x00, 0x00, 0x08,
      0x79, 0x00, 0x00, 0x08, 0x77, 0x00, 0x00, 0x08, 0x0e, 0x48, 0x01, 0x6b, 0x41, 0xf0,
      0x04, 0x01, 0x01, 0x63, 0x41, 0x6c, 0x41, 0xf4, 0x80, 0x41, 0x41, 0x64, 0x0b, 0x48,
      0x20, 0x21, 0x41, 0x61, 0x0a, 0x48, 0x4f, 0xf4, 0x00, 0x51, 0x01, 0x60, 0xc1, 0x60,
      0x09, 0x48, 0x43, 0xf6, 0x7f, 0x61, 0x41, 0x60, 0x00, 0x21, 0x81, 0x60, 0x07, 0x21,
      0x01, 0x60, 0x01, 0x34, 0xfd, 0xe7, 0x70, 0x47, 0xfe, 0xe7, 0x00, 0x00, 0x00, 0x38,
      0x02, 0x40, 0x00, 0x38, 0x01, 0x40, 0x00, 0x3c, 0x01, 0x40, 0x10, 0xe0, 0x00, 0xe0};
  return ElfSpec{EM_ARM,
                 ET_EXEC,
                 {{0x08000000, 0x08000000, std::move(code)}},
                 {{"reset", 0x08000041, 0x32},
                  {"idle", 0x08000073, 0x04},
                  {"tick", 0x08000077, 0x02},
                  {"fault", 0x08000079, 0x02}}};
}

ElfSpec crash_image() {
  // vectors: .word 0x20018000, reset+1, fault+1, fault+1
  // reset (0x08000010): mov r0, #0x60000000; ldr r1, [r0]; b reset
  // fault (0x08000018): b fault
  std::vector<std::uint8_t> code = {0x00, 0x80, 0x01, 0x20, 0x11, 0x00, 0x00, 0x08, 0x19,
                                    0x00, 0x00, 0x08, 0x19, 0x00, 0x00, 0x08, 0x4f, 0xf0,
                                    0xc0, 0x40, 0x01, 0x68, 0xfb, 0xe7, 0xfe, 0xe7};
  return ElfSpec{EM_ARM,
                 ET_EXEC,
                 {{0x08000000, 0x08000000, std::move(code)}},
                 {{"reset", 0x08000011, 0x08}, {"fault", 0x08000019, 0x02}}};
}

TempFile::TempFile(const std::string& name, const std::vector<std::uint8_t>& bytes)
    : path_(std::filesystem::temp_directory_path() /
            ("quarvel-board-test-" + std::to_string(::getpid()) + "-" + name)) {
  std::ofstream out(path_, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

TempFile::~TempFile() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace quarvel::sim::test
