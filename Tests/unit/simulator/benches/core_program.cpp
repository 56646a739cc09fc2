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

constexpr const char* kHandlers[] = {
    nullptr,  nullptr,   "nmi",   "hardfault", "memmanage", "busfault", "usagefault",
    nullptr,  nullptr,   nullptr, nullptr,     "svc",       nullptr,    nullptr,
    "pendsv", "systick", "irq0",  "irq1",      "irq2",      "irq3",
};

std::string vector_table() {
  std::ostringstream out;
  out << ".thumb_func\ndefault_handler:\n  b .\n"
      << ".section .vectors, \"a\"\n.word " << kInitialSp << "\n.type reset, %function\n"
      << ".word reset\n";
  for (std::size_t number = 2; number < std::size(kHandlers); ++number) {
    const char* name = kHandlers[number];
    if (name == nullptr) {
      out << ".word 0\n";
      continue;
    }
    out << ".ifdef " << name << "\n.type " << name << ", %function\n.word " << name
        << "\n.else\n.word default_handler\n.endif\n";
  }
  return out.str();
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quarvel-core-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a temporary directory for the test program");
    }
    path_ = pattern;
  }
  ~TempDir() {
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
  if (std::system((command + " >" + log.string() + " 2>&1").c_str()) != 0) {
    throw std::runtime_error("`" + command + "` failed:\n" + read_text(log));
  }
}

// Assembles `source` and links it with its sections in the given order from 0x08000000.
std::vector<std::uint8_t> assemble(const std::string& source, std::string_view sections) {
  const TempDir dir;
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
  return assemble(std::string(body) + "\n" + vector_table(),
                  ".vectors : { KEEP(*(.vectors)) } .text : { *(.text*) }");
}

std::vector<std::uint8_t> assemble_code(std::string_view instructions) {
  return assemble(std::string(instructions) + "\n", ".text : { *(.text*) }");
}

BareCore::BareCore(std::string_view body) {
  cpu.load_flash(0, assemble_program(body));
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
