#include "board/elf_image.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "benches/test_images.h"

namespace quarvel::sim {
namespace {

using test::ElfSpec;
using ::testing::HasSubstr;

std::string load_error(const std::vector<std::uint8_t>& file) {
  try {
    ElfImage::parse(file, "image.elf");
  } catch (const ElfError& e) {
    return e.what();
  }
  return "loaded";
}

ElfSpec with_vectors(std::uint32_t sp, std::uint32_t reset) {
  ElfSpec spec = test::blink_image();
  auto& code = spec.segments.front().bytes;
  for (int i = 0; i < 4; ++i) {
    code[i] = static_cast<std::uint8_t>(sp >> (8 * i));
    code[4 + i] = static_cast<std::uint8_t>(reset >> (8 * i));
  }
  return spec;
}

TEST(ElfImage, LoadsSegmentsAtTheirPhysicalAddressIntoErasedFlash) {
  ElfSpec spec = test::blink_image();
  // .data-like segment: runs in SRAM, its initial values stored in flash after a gap.
  spec.segments.push_back({0x08000100, 0x20000000, {1, 2, 3, 4}});
  const ElfImage image = ElfImage::parse(test::build_elf(spec), "blink.elf");

  const auto& code = spec.segments.front().bytes;
  ASSERT_EQ(image.flash().size(), 0x104U);
  EXPECT_TRUE(std::equal(code.begin(), code.end(), image.flash().begin()));
  EXPECT_EQ(image.flash()[code.size()], 0xFF);
  EXPECT_EQ(image.flash()[0xFF], 0xFF);
  EXPECT_EQ(image.flash()[0x100], 1);
  EXPECT_EQ(image.flash()[0x103], 4);
  EXPECT_EQ(image.initial_stack_pointer(), 0x20018000U);
  EXPECT_EQ(image.reset_vector(), 0x08000041U);
}

TEST(ElfImage, NamesTheFunctionThatHoldsAnAddress) {
  ElfSpec spec = test::blink_image();
  spec.symbols.push_back({"WWDG_IRQHandler", 0x080000af, 2, true, true});  // weak alias
  spec.symbols.push_back({"counter", 0x20000000, 4, false});
  spec.symbols.push_back({"_ZL9heap_next", 0x20000004, 4, false});  // a file-static C++ object
  spec.symbols.push_back({"label", 0x080000b5, 0});  // no size: names its own address only
  const ElfImage image = ElfImage::parse(test::build_elf(spec), "blink.elf");

  EXPECT_EQ(image.describe(0x08000040), "reset");
  EXPECT_EQ(image.describe(0x08000041), "reset");
  EXPECT_EQ(image.describe(0x0800008c), "idle+0x2");
  EXPECT_EQ(image.describe(0x080000ae), "fault");  // the global name, not the weak alias
  EXPECT_EQ(image.describe(0x080000b0), "?");      // literal pool after the last function
  EXPECT_EQ(image.describe(0x080000b4), "label");
  EXPECT_EQ(image.describe(0x080000b6), "?");
  EXPECT_EQ(image.describe(0x07ffffff), "?");
  EXPECT_EQ(image.describe(0x20000000), "?");  // data is no function
  EXPECT_EQ(image.symbol_address("counter"), 0x20000000U);
  EXPECT_EQ(image.symbol_address("heap_next"), 0x20000004U);
  EXPECT_EQ(image.symbol_address("_ZL9heap_next"), 0x20000004U);
  EXPECT_EQ(image.symbol_address("missing"), std::nullopt);
}

// The blink image with the file offset of its first program header's segment set to `offset`.
std::vector<std::uint8_t> with_segment_offset(std::uint32_t offset) {
  std::vector<std::uint8_t> file = test::build_elf(test::blink_image());
  Elf32_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  std::memcpy(file.data() + header.e_phoff + offsetof(Elf32_Phdr, p_offset), &offset,
              sizeof offset);
  return file;
}

TEST(ElfImage, RejectsFilesItCannotRun) {
  const auto elf = [](auto change) {
    ElfSpec spec = test::blink_image();
    change(spec);
    return test::build_elf(spec);
  };
  std::vector<std::uint8_t> truncated = test::build_elf(test::blink_image());
  truncated.resize(60);
  const struct {
    const char* what;
    std::vector<std::uint8_t> file;
    const char* message;
  } cases[] = {
      {"empty file", {}, "is not an ELF file"},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, "is not an ELF file"},
      {"truncated", truncated,
       "is a damaged ELF file (its header tables run past the end of the file)"},
      {"segment past the end", with_segment_offset(0x7fff0000),
       "is a damaged ELF file (the bytes of segment 0 run past the end of the file)"},
      {"more file bytes than memory", elf([](ElfSpec& s) {
         s.segments.push_back({0x08000100, 0x20000000, {1, 2, 3, 4, 5, 6, 7, 8}, 4});
       }),
       "is a damaged ELF file (segment 1 stores 8 bytes in the file but takes only 4 in memory)"},
      {"x86", elf([](ElfSpec& s) { s.machine = EM_386; }), "is not a 32-bit little-endian ARM"},
      {"object file", elf([](ElfSpec& s) { s.type = ET_REL; }), "is not a linked executable"},
      {"beyond flash", elf([](ElfSpec& s) {
         s.segments.push_back({0x08080000, 0x08080000, {0}});
       }),
       "segment at 0x08080000 of 1 bytes that lies outside the 512 KiB flash"},
      {"across flash end", elf([](ElfSpec& s) {
         s.segments.push_back({0x0807fffe, 0x0807fffe, {0, 0, 0, 0}});
       }),
       "outside the 512 KiB flash"},
      {"below flash", elf([](ElfSpec& s) { s.segments.front().physical = 0; }),
       "outside the 512 KiB flash"},
      {"RAM of a bigger chip", elf([](ElfSpec& s) {
         s.segments.push_back({0x08000100, 0x20017ffc, {0}, 8});
       }),
       "runs at 0x20017FFC with 8 bytes, outside the flash and the 96 KiB SRAM"},
      {"no vector table", elf([](ElfSpec& s) { s.segments.front().physical = 0x08000100; }),
       "has no vector table"},
      {"stack in a bigger RAM", test::build_elf(with_vectors(0x20020000, 0x08000041)),
       "initial stack pointer of 0x20020000, outside the 96 KiB SRAM"},
      {"stack at SRAM start", test::build_elf(with_vectors(0x20000000, 0x08000041)),
       "initial stack pointer"},
      {"ARM-state reset", test::build_elf(with_vectors(0x20018000, 0x08000040)),
       "reset vector of 0x08000040, which is not Thumb code in flash"},
      {"reset outside flash", test::build_elf(with_vectors(0x20018000, 0x20000001)),
       "reset vector"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string error = load_error(c.file);
    EXPECT_THAT(error, testing::StartsWith("'image.elf' "));
    EXPECT_THAT(error, HasSubstr(c.message));
    EXPECT_THAT(error, testing::EndsWith("."));
    EXPECT_THAT(error, testing::Not(HasSubstr("no error")));
  }
}

TEST(ElfImage, ReportsMissingAndForeignFilesByPath) {
  try {
    ElfImage::load("/nonexistent/quarvel.elf");
    FAIL() << "loaded a missing file";
  } catch (const ElfError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Cannot read the firmware image '/nonexistent/quarvel.elf'"));
    EXPECT_THAT(e.what(), HasSubstr("No such file"));
  }
  try {
    ElfImage::load("/bin/true");  // a host executable: 64-bit, x86
    FAIL() << "loaded a host program";
  } catch (const ElfError& e) {
    EXPECT_THAT(e.what(), HasSubstr("'/bin/true' is not a 32-bit little-endian ARM image"));
  }
  const test::TempFile file("blink.elf", test::build_elf(test::blink_image()));
  EXPECT_EQ(ElfImage::load(file.path()).reset_vector(), 0x08000041U);
}

TEST(ElfImage, RefusesFilesThatAreNoImageBeforeReadingThem) {
  const auto dir = std::filesystem::temp_directory_path() / "quarvel_elf_load_test";
  std::filesystem::create_directories(dir);
  const auto fifo = dir / "fifo.elf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto big = dir / "big.elf";
  std::ofstream(big).close();
  std::filesystem::resize_file(big, (ElfImage::kFileLimitMib << 20) + 1);  // sparse
  const struct {
    std::filesystem::path path;
    const char* message;
  } cases[] = {
      {dir, "(it is a directory, not a regular file)"},
      {fifo, "(it is a FIFO, not a regular file)"},  // without a writer: would block for ever
      {"/dev/zero", "(it is a device, not a regular file)"},  // would never end
      {big, "(it is larger than 8 MiB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      ElfImage::load(c.path);
      ADD_FAILURE() << "loaded";
    } catch (const ElfError& e) {
      EXPECT_THAT(e.what(), HasSubstr("Cannot read the firmware image '" + c.path.string() + "' "));
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quarvel::sim
