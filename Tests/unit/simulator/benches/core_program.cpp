/*
 * Turns Thumb assembly text into flash images by running the cross assembler, linker and objcopy
 * in a scratch directory, and sets up a bare core to execute them. assemble_program appends a
 * generated vector table to the body and links that table first, while assemble_code links the
 * instructions alone. BareCore loads such an image, starts recording exceptions and resets the
 * core; run then advances it and entries filters what was recorded.
 */
#include "benches/core_program.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quarvel::sim::testing {
namespace {

namespace fs = std::filesystem;

// Indexed by exception number: 2 is nmi, 15 is systick. The loop in vector_table starts at 2
// because words 0 and 1, stack pointer and reset, are written separately.
constexpr const char* kSystemHandlers[] = {
    nullptr, nullptr, "nmi",   "hardfault", "memmanage", "busfault", "usagefault", nullptr,
    nullptr, nullptr, nullptr, "svc",       nullptr,     nullptr,    "pendsv",     "systick",
};
constexpr int kIrqCount = 85;  // device interrupts of the STM32F401 vector table

// The table runs to irq3, or to the highest irqN handler `body` defines: programs that need no
// higher interrupt keep their code at the same addresses.
int table_irqs(std::string_view body) {
  constexpr int kAlways = 4;
  for (int irq = kIrqCount - 1; irq >= kAlways; --irq) {
    // The colon makes the number match exactly, so irq8: is not found in irq80:. Scanning
    // downwards makes the first hit the highest: irq10: gives 11 slots, irq0 to irq10.
    if (body.find("irq" + std::to_string(irq) + ":") != std::string_view::npos) {
      return irq + 1;
    }
  }
  return kAlways;
}

std::string vector_table(std::string_view body) {
  std::ostringstream out;
  out << ".thumb_func\ndefault_handler:\n  b .\n"
      << ".section .vectors, \"a\"\n.word " << kInitialSp << "\n.type reset, %function\n"
      << ".word reset\n";
  // .ifdef sees only symbols defined earlier in the source, so the table text has to follow the
  // body. Typing the name as a function puts the Thumb bit into its address.
  const auto slot = [&out](const std::string& name) {
    out << ".ifdef " << name << "\n.type " << name << ", %function\n.word " << name
        << "\n.else\n.word default_handler\n.endif\n";
  };
  for (std::size_t number = 2; number < std::size(kSystemHandlers); ++number) {
    if (kSystemHandlers[number] == nullptr) {
      out << ".word 0\n";
    } else {
      slot(kSystemHandlers[number]);
    }
  }
  for (int irq = 0; irq < table_irqs(body); ++irq) {
    slot("irq" + std::to_string(irq));
  }
  return out.str();
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quarvel-core-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a temporary directory for the test program");
    }
    path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

void run_tool(const std::string& command, const fs::path& log) {
  // Each run overwrites the log, so the exception quotes the failing tool alone.
  if (std::system((command + " >" + log.string() + " 2>&1").c_str()) != 0) {
    throw std::runtime_error("`" + command + "` failed:\n" + read_text(log));
  }
}

// Assembles `source` and links it with its sections in the given order from 0x08000000.
std::vector<std::uint8_t> assemble(const std::string& source, std::string_view sections) {
  const TempDir dir;
  // The temporary stream closes at the end of the statement, which flushes the file before the
  // assembler reads it.
  std::ofstream(dir / "program.s") << ".syntax unified\n.cpu cortex-m4\n.fpu fpv4-sp-d16\n"
                                   << ".thumb\n.text\n"
                                   << source;
  std::ofstream(dir / "program.ld") << "SECTIONS { . = 0x08000000; " << sections << " }\n";
  const std::string o = (dir / "program.o").string();
  const std::string elf = (dir / "program.elf").string();
  const std::string bin = (dir / "program.bin").string();
  const fs::path log = dir / "log.txt";
  run_tool("arm-none-eabi-as " + (dir / "program.s").string() + " -o " + o, log);
  run_tool("arm-none-eabi-ld -T " + (dir / "program.ld").string() + " " + o + " -o " + elf, log);
  run_tool("arm-none-eabi-objcopy -O binary " + elf + " " + bin, log);
  std::ifstream in(bin, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

std::vector<std::uint8_t> assemble_program(std::string_view body) {
  return assemble(std::string(body) + "\n" + vector_table(body),
                  ".vectors : { KEEP(*(.vectors)) } .text : { *(.text*) }");
}

std::vector<std::uint8_t> assemble_code(std::string_view instructions) {
  return assemble(std::string(instructions) + "\n", ".text : { *(.text*) }");
}

BareCore::BareCore(std::string_view body) {
  cpu.load_flash(0, assemble_program(body));
  // The listener captures this, so the object must stay at its address while cpu can raise events.
  cpu.add_exception_listener([this](const ExceptionEvent& event) { events.push_back(event); });
  cpu.reset();
}

RunOutcome BareCore::run(Cycles limit) {
  return cpu.run_until(limit);
}

std::vector<int> BareCore::entries() const {
  std::vector<int> numbers;
  for (const ExceptionEvent& event : events) {
    if (event.kind == ExceptionEvent::Kind::Entry)
      numbers.push_back(event.number);
  }
  return numbers;
}

}  // namespace quarvel::sim::testing
