#include "board/elf_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
      {"truncated", truncated, "is a damaged ELF file"},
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

}  // namespace
}  // namespace quarvel::sim
