// The firmware build under test: quarvel.elf and main.o from the target build directory, each
// read once per test run. Tests derived from TargetBuildTest are skipped when the image has not
// been built.
#ifndef QUARVEL_TESTS_IMAGE_TARGET_BUILD_H
#define QUARVEL_TESTS_IMAGE_TARGET_BUILD_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "elf_image.h"

std::filesystem::path target_file(const char* name);

class TargetBuildTest : public ::testing::Test {
 protected:
  void SetUp() override;

  static const ElfImage& image();   // quarvel.elf
  static const ElfImage& module();  // main.o

  // Value of a symbol the image must define (global, weak or absolute); fails the test if absent.
  static std::uint64_t image_symbol(const char* name);
};

#endif  // QUARVEL_TESTS_IMAGE_TARGET_BUILD_H
