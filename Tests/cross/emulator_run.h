// Runs an image on QEMU's mps2-an386 (Cortex-M4F) with semihosting and collects what it prints.
#ifndef QUARVEL_TESTS_CROSS_EMULATOR_RUN_H
#define QUARVEL_TESTS_CROSS_EMULATOR_RUN_H

#include <filesystem>
#include <string>

namespace quarvel::test {

struct EmulatorRun {
  int exit_status = -1;     // QEMU's: 0 after the image's successful semihosting exit
  bool timed_out = false;   // stopped after the time limit
  std::string console;      // the image's semihosting output
  std::string diagnostics;  // QEMU's own messages
};

// Starts qemu_program on image and waits at most time_limit_seconds for it to end. Throws
// std::runtime_error when QEMU cannot be started at all.
EmulatorRun run_on_mps2_an386(const std::string& qemu_program, const std::filesystem::path& image,
                              int time_limit_seconds);

}  // namespace quarvel::test

#endif  // QUARVEL_TESTS_CROSS_EMULATOR_RUN_H
