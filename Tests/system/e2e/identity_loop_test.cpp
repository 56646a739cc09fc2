// A sensor that does not answer with the expected identity: the firmware reports it once a
// second for ever, on time, and does nothing else.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "board_run.h"
#include "bus_samples.h"
#include "reference_stream.h"

namespace quarvel::test::e2e {
namespace {

constexpr std::size_t kLineBytes = 37;
constexpr std::size_t kLines = 3;
// Three lines: the first about 1.2 s after reset, then one a second.
constexpr Picoseconds kRunTime = 3250 * kMs;
// From the end of the software delay to the first bit on the line: the formatted print's work
// before it hands over its first byte.
constexpr Picoseconds kPrintLatency = 50 * kUs;

struct IdentityCase {
  const char* name;
  std::optional<std::uint8_t> identity;  // what the sensor answers, if it answers
  const char* read;                      // the identity transaction on the bus
  std::uint8_t reported;                 // what the error lines show
};

void PrintTo(const IdentityCase& c, std::ostream* out) {
  *out << c.name;
}

class IdentityLoop : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityLoop, OnlyErrorLinesEachASecondAfterThePrevious) {
  const IdentityCase& c = GetParam();
  sim::BoardOptions options;
  if (c.identity) {
    options.identity = *c.identity;
  } else {
    options.faults.push_back(fault("sensor-absent"));
  }
  const BoardRun run = run_image(options, {kRunTime});
  EXPECT_TRUE(run.errors.empty()) << run.error_text();

  // Only the identity read: no configuration write and no samples; the LED never lights.
  ASSERT_EQ(run.i2c.size(), 1U);
  EXPECT_EQ(run.i2c[0].notation, c.read);
  EXPECT_TRUE(run.led.empty());
  // Only error lines, never the greeting.
  EXPECT_EQ(run.uart, test::identity_error_stream(c.reported, kLines));
  ASSERT_EQ(run.uart.size(), kLines * kLineBytes);

  // The first line follows the identity read (a few hundred microseconds on the bus) by the
  // 1000 ms pause; each next one starts 1000 to 1001 ms after the previous one was sent.
  const Picoseconds first = run.uart_start(0) - run.i2c[0].start;
  EXPECT_GE(first, 1000 * kMs);
  EXPECT_LE(first, 1001 * kMs + 400 * kUs + kPrintLatency);
  for (std::size_t line = 1; line < kLines; ++line) {
    const Picoseconds gap =
        run.uart_start(line * kLineBytes) - run.uart_times[line * kLineBytes - 1];
    EXPECT_GE(gap, 1000 * kMs) << "line " << line;
    EXPECT_LE(gap, 1001 * kMs + kPrintLatency) << "line " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    WrongOrAbsentSensor, IdentityLoop,
    ::testing::Values(IdentityCase{"identity_0a", 0x0a, "S D4 A 0F A Sr D5 A 0A NA P", 0x0a},
                      IdentityCase{"identity_ff", 0xff, "S D4 A 0F A Sr D5 A FF NA P", 0xff},
                      // The read fails at once on the unanswered address and leaves who_am_i
                      // at the value the firmware starts it with, 0.
                      IdentityCase{"sensor_absent", std::nullopt, kAddressRefused, 0x00}),
    [](const ::testing::TestParamInfo<IdentityCase>& param) { return param.param.name; });

}  // namespace
}  // namespace quarvel::test::e2e
