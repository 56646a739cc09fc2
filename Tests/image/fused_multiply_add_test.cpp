// No fused multiply-add anywhere in the executable code: the numerics round every product
// before it is added. First the decoder itself on hand-assembled Thumb code, then the image and
// the application module.
#include <elf.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fused_multiply_add_scan.h"
#include "target_build.h"

namespace {

// Half-words in memory order, as little-endian bytes.
std::vector<std::uint8_t> thumb_code(std::initializer_list<std::uint16_t> halfwords) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint16_t halfword : halfwords) {
    bytes.push_back(static_cast<std::uint8_t>(halfword & 0xFFU));
    bytes.push_back(static_cast<std::uint8_t>(halfword >> 8));
  }
  return bytes;
}

struct Encoding {
  const char* text;
  std::uint16_t first;
  std::uint16_t second;
  bool fused;
};

// Encodings from the GNU assembler for Cortex-M4 with fpv4-sp-d16.
const Encoding encodings[] = {
    {"vfma.f32 s0, s1, s2", 0xEEA0, 0x0A81, true},
    {"vfms.f32 s31, s30, s29", 0xEEEF, 0xFA6E, true},
    {"vfnma.f32 s3, s4, s5", 0xEED2, 0x1A62, true},
    {"vfnms.f32 s16, s17, s18", 0xEE98, 0x8A89, true},
    {"vmla.f32 s0, s1, s2", 0xEE00, 0x0A81, false},
    {"vmls.f32 s0, s1, s2", 0xEE00, 0x0AC1, false},
    {"vnmla.f32 s0, s1, s2", 0xEE10, 0x0AC1, false},
    {"vnmls.f32 s0, s1, s2", 0xEE10, 0x0A81, false},
    {"vmul.f32 s0, s1, s2", 0xEE20, 0x0A81, false},
    {"vdiv.f32 s0, s1, s2", 0xEE80, 0x0A81, false},
    {"vadd.f32 s0, s1, s2", 0xEE30, 0x0A81, false},
};

TEST(FusedMultiplyAddDecoder, RecognisesExactlyTheFourFusedForms) {
  for (const Encoding& encoding : encodings) {
    EXPECT_EQ(is_fused_multiply_add(encoding.first, encoding.second), encoding.fused)
        << encoding.text;
  }
}

TEST(FusedMultiplyAddDecoder, FindsEachFusedInstructionAtItsOffsetAmong16And32BitCode) {
  const auto code = thumb_code({0xB508,            // push {r3, lr}
                                0xEEA0, 0x0A81,    // vfma.f32 s0, s1, s2
                                0x4770,            // bx lr
                                0xEE00, 0x0A81,    // vmla.f32 s0, s1, s2
                                0xEE98, 0x8A89});  // vfnms.f32 s16, s17, s18
  EXPECT_EQ(find_fused_multiply_adds(code, {}), (std::vector<std::uint64_t>{2, 12}));
}

// ldr.w lr, [r0, #3744] has 0xEEA0 as its second half-word; followed by lsrs r1, r0, #10
// (0x0A81) a half-word-by-half-word search would see a vfma there.
TEST(FusedMultiplyAddDecoder, DoesNotMatchAcrossInstructionBoundaries) {
  const auto code = thumb_code({0xF8D0, 0xEEA0, 0x0A81, 0x4770});
  EXPECT_TRUE(find_fused_multiply_adds(code, {}).empty());
}

TEST(FusedMultiplyAddDecoder, SkipsLiteralPoolsAndResumesAtTheNextThumbMark) {
  const auto code = thumb_code({0x4770, 0xBF00,    // $t: bx lr; nop
                                0xEEA0, 0x0A81,    // $d: a literal that looks like vfma
                                0xEEEF, 0xFA6E});  // $t: vfms.f32 s31, s30, s29
  const std::vector<ContentMark> marks{
      {0, ContentKind::thumb}, {4, ContentKind::data}, {8, ContentKind::thumb}};
  EXPECT_EQ(find_fused_multiply_adds(code, marks), (std::vector<std::uint64_t>{8}));
}

// Every fused multiply-add in the executable sections of a file, by section, offset and the
// function that holds it.
std::vector<std::string> fused_multiply_adds_in(const ElfImage& file) {
  std::vector<std::string> found;
  for (const ElfSection& section : file.sections()) {
    if ((section.flags & SHF_EXECINSTR) == 0 || section.bytes.empty()) {
      continue;
    }
    for (const std::uint64_t offset :
         find_fused_multiply_adds(section.bytes, content_marks(file, section))) {
      std::ostringstream where;
      where << section.name << "+0x" << std::hex << offset;
      for (const ElfSymbol& symbol : file.symbols()) {
        const std::uint64_t start = (symbol.value & ~std::uint64_t{1}) - section.address;
        if (symbol.type == STT_FUNC && symbol.section == section.index && start <= offset &&
            offset < start + symbol.size) {
          where << " in " << symbol.name;
        }
      }
      found.push_back(where.str());
    }
  }
  return found;
}

using FusedMultiplyAddTest = TargetBuildTest;

TEST_F(FusedMultiplyAddTest, ImageHasNone) {
  EXPECT_EQ(fused_multiply_adds_in(image()), std::vector<std::string>{});
}

// The module holds code that the image leaves out (the axis statistics).
TEST_F(FusedMultiplyAddTest, ApplicationModuleHasNone) {
  EXPECT_EQ(fused_multiply_adds_in(module()), std::vector<std::string>{});
}

}  // namespace
