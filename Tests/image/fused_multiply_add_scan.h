// Finds the floating-point fused multiply-add instructions (VFMA, VFMS, VFNMA, VFNMS) in Thumb
// code. The code is decoded instruction by instruction from each Thumb mapping symbol, so
// literal pools and the second half of 32-bit instructions are never mistaken for one.
#ifndef QUARVEL_TESTS_IMAGE_FUSED_MULTIPLY_ADD_SCAN_H
#define QUARVEL_TESTS_IMAGE_FUSED_MULTIPLY_ADD_SCAN_H

#include <cstdint>
#include <span>
#include <vector>

#include "elf_image.h"

// What the bytes from a mapping symbol ($t, $a, $d) up to the next one hold.
enum class ContentKind { thumb, arm, data };

struct ContentMark {
  std::uint64_t offset;  // from the start of the section
  ContentKind kind;
};

// True for the 32-bit Thumb encodings (first, second half-word) of VFMA, VFMS, VFNMA, VFNMS.
bool is_fused_multiply_add(std::uint16_t first, std::uint16_t second);

// Offsets of the fused multiply-adds in a section's bytes. Only Thumb regions are decoded;
// bytes before the first mark are taken as Thumb, so that nothing unmarked escapes the scan.
std::vector<std::uint64_t> find_fused_multiply_adds(std::span<const std::uint8_t> bytes,
                                                    std::vector<ContentMark> marks);

// The mapping symbols of one section of an image, as marks.
std::vector<ContentMark> content_marks(const ElfImage& image, const ElfSection& section);

#endif  // QUARVEL_TESTS_IMAGE_FUSED_MULTIPLY_ADD_SCAN_H
