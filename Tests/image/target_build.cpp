/*
 * Locates build outputs under QUARVEL_TARGET_DIR and parses each into a function-local static on
 * first use, so later calls share one copy.
 */
#include "target_build.h"

#include <stdexcept>
#include <string>

std::filesystem::path target_file(const char* name) {
  return std::filesystem::path(QUARVEL_TARGET_DIR) / name;
}

void TargetBuildTest::SetUp() {
  // Skipping in SetUp keeps the test body from running, so no test goes on to open an absent
  // image.
  if (!std::filesystem::exists(target_file("quarvel.elf"))) {
    GTEST_SKIP() << target_file("quarvel.elf").string()
                 << " does not exist: build the firmware first (cmake --preset target && "
                    "cmake --build --preset target)";
  }
}

const ElfImage& TargetBuildTest::image() {
  static const ElfImage loaded(target_file("quarvel.elf"));
  return loaded;
}

const ElfImage& TargetBuildTest::module() {
  static const ElfImage loaded(target_file("main.o"));
  return loaded;
}

std::uint64_t TargetBuildTest::image_symbol(const char* name) {
  const auto symbol = image().external_symbol(name);
  if (!symbol) {
    // A function that returns a value cannot use ASSERT_*; GoogleTest reports the exception as a
    // failure.
    throw std::runtime_error(std::string("quarvel.elf defines no global symbol ") + name +
                             ": check the module or linker script that should define it");
  }
  return symbol->value;
}
