// The sensor traffic of a run read back from its I2C transactions, in the bus notation
// ("S D4 A 2C A Sr D5 A 7F NA P"): which register accesses completed, and the samples that the
// firmware assembled from the bytes the bus delivered.
#ifndef QUARVEL_TESTS_SYSTEM_SUPPORT_BUS_SAMPLES_H
#define QUARVEL_TESTS_SYSTEM_SUPPORT_BUS_SAMPLES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board_run.h"
#include "test_frames.h"

namespace quarvel::test {

constexpr char kIdentityRead[] = "S D4 A 0F A Sr D5 A 22 NA P";
constexpr char kConfigurationWrite[] = "S D4 A 10 A 50 A P";
constexpr char kAddressRefused[] = "S D4 NA P";
constexpr std::size_t kReadsPerSample = 6;
constexpr std::size_t kReadsPerFrame = kReadsPerSample * frame_samples;

struct RegisterRead {
  std::uint8_t reg;
  std::uint8_t value;
};

// A one-byte register read that completed, or nothing for any other transaction.
std::optional<RegisterRead> completed_read(const std::string& notation);

// Where transactions [first, first + count) stop being one-byte reads of the output registers
// 0x28 to 0x2D in that order, starting at 0x28: "" if they all are, else the first one that is
// not, with its index.
std::string sample_read_deviation(const std::vector<sim::I2c::Transaction>& i2c, std::size_t first,
                                  std::size_t count);

// The sample the firmware held at each LED toggle (it toggles once per sample, after the six
// reads): X, Y and Z from the output register bytes of the reads completed before the toggle.
// A read that failed leaves its byte as it was, 0 from reset, as the firmware does.
std::vector<Sample> samples_from_bus(const BoardRun& run);

// Where `captured` stops being the start of `recording`: "" if it is, else the first sample
// that differs, with both values.
std::string sample_deviation(std::span<const Sample> captured, std::span<const Sample> recording);

}  // namespace quarvel::test

#endif  // QUARVEL_TESTS_SYSTEM_SUPPORT_BUS_SAMPLES_H
