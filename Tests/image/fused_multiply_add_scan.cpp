#include "fused_multiply_add_scan.h"

#include <algorithm>

namespace {

// Thumb-2: a half-word whose top five bits are 0b11101, 0b11110 or 0b11111 starts a 32-bit
// instruction; every other half-word is a 16-bit instruction of its own.
bool starts_32_bit_instruction(std::uint16_t halfword) {
  return (halfword >> 11) >= 0x1DU;
}

std::uint16_t halfword(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Decodes one Thumb region [begin, end) of the section.
void scan_thumb(std::span<const std::uint8_t> bytes, std::size_t begin, std::size_t end,
                std::vector<std::uint64_t>& found) {
  std::size_t at = begin;
  while (at + 2 <= end) {
    const std::uint16_t first = halfword(bytes, at);
    if (!starts_32_bit_instruction(first)) {
      at += 2;
      continue;
    }
    if (at + 4 > end) {
      break;
    }
    if (is_fused_multiply_add(first, halfword(bytes, at + 2))) {
      found.push_back(at);
    }
    at += 4;
  }
}

}  // namespace

// ARMv7-M floating-point data processing, T1 encodings:
//   VFMA/VFMS    1110 1110 1D10 Vn | Vd 101 sz N op M 0 Vm
//   VFNMA/VFNMS  1110 1110 1D01 Vn | Vd 101 sz N op M 0 Vm
// (VMLA, VMLS, VNMLA and VNMLS, which round the product, are 1110 1110 0D0x.)
bool is_fused_multiply_add(std::uint16_t first, std::uint16_t second) {
  const std::uint16_t opcode = first & 0xFFB0U;
  const bool fused_family = opcode == 0xEEA0U || opcode == 0xEE90U;
  const bool floating_point = (second & 0x0E10U) == 0x0A00U;
  return fused_family && floating_point;
}

std::vector<std::uint64_t> find_fused_multiply_adds(std::span<const std::uint8_t> bytes,
                                                    std::vector<ContentMark> marks) {
  std::sort(marks.begin(), marks.end(),
            [](const ContentMark& a, const ContentMark& b) { return a.offset < b.offset; });
  if (marks.empty() || marks.front().offset != 0) {
    marks.insert(marks.begin(), ContentMark{0, ContentKind::thumb});
  }
  std::vector<std::uint64_t> found;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const std::size_t end = i + 1 < marks.size() ? marks[i + 1].offset : bytes.size();
    if (marks[i].kind == ContentKind::thumb) {
      scan_thumb(bytes, marks[i].offset, std::min(end, bytes.size()), found);
    }
  }
  return found;
}

std::vector<ContentMark> content_marks(const ElfImage& image, const ElfSection& section) {
  std::vector<ContentMark> marks;
  for (const ElfSymbol& symbol : image.symbols()) {
    if (symbol.section != section.index || symbol.name.size() < 2 || symbol.name[0] != '$' ||
        (symbol.name.size() > 2 && symbol.name[2] != '.')) {
      continue;
    }
    const std::uint64_t offset = symbol.value - section.address;
    switch (symbol.name[1]) {
      case 't':
        marks.push_back({offset, ContentKind::thumb});
        break;
      case 'a':
        marks.push_back({offset, ContentKind::arm});
        break;
      case 'd':
        marks.push_back({offset, ContentKind::data});
        break;
      default:
        break;
    }
  }
  return marks;
}
