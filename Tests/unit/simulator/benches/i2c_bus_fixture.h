// I2C1 on a bench of its own: the board's I2C1 and GPIOB rows with a clock tree at 84 MHz HCLK
// and 42 MHz PCLK1, and a polling CPU that runs the reference manual's master sequences through
// register reads and writes, advancing virtual time as it goes.
#ifndef QUARVEL_TESTS_I2C_BUS_FIXTURE_H
#define QUARVEL_TESTS_I2C_BUS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_description.h"
#include "board/chip.h"
#include "core/diagnostics.h"
#include "core/timeline.h"
#include "devices/accelerometer.h"
#include "devices/sample_source.h"
#include "devices/sensor_faults.h"
#include "peripherals/gpio.h"
#include "peripherals/i2c.h"

namespace quarvel::sim {
// Readable samples in test failure messages.
inline void PrintTo(const Sample& s, std::ostream* out) {
  *out << "{" << s.x << ", " << s.y << ", " << s.z << "}";
}
}  // namespace quarvel::sim

namespace quarvel::sim::test {

namespace reg {
constexpr std::uint32_t kCr1 = 0x00, kCr2 = 0x04, kDr = 0x10, kSr1 = 0x14, kSr2 = 0x18, kCcr = 0x1C,
                        kTrise = 0x20;
}
namespace bit {
constexpr std::uint32_t kPe = 1U << 0, kStart = 1U << 8, kStop = 1U << 9, kAck = 1U << 10,
                        kPos = 1U << 11, kSwrst = 1U << 15;
constexpr std::uint32_t kSb = 1U << 0, kAddr = 1U << 1, kBtf = 1U << 2, kRxne = 1U << 6,
                        kTxe = 1U << 7, kAf = 1U << 10;
constexpr std::uint32_t kMsl = 1U << 0, kBusy = 1U << 1, kTra = 1U << 2;
}  // namespace bit

constexpr std::uint32_t kHclk = 84'000'000;
constexpr Cycles kCyclesPerMicro = kHclk / 1'000'000;
constexpr Cycles kCyclesPerAccess = 6;  // a polling loop's load, test and branch

class FakeClocks final : public ClockTree {
 public:
  std::uint32_t sysclk_hz() const override { return kHclk; }
  std::uint32_t hclk_hz() const override { return kHclk; }
  std::uint32_t pclk1_hz() const override { return pclk1; }
  std::uint32_t pclk2_hz() const override { return kHclk; }
  bool clock_enabled(ClockGate gate) const override {
    return gate != *peripheral_row("GPIOB").gate || gpio_b_clocked;
  }
  bool held_in_reset(ResetLine) const override { return false; }
  std::uint32_t pclk1 = 42'000'000;
  bool gpio_b_clocked = true;
};

enum class Outcome { Done, NotAcknowledged, TimedOut };

struct SeenTransaction {
  Picoseconds start;
  Picoseconds end;  // when the listener heard of it (the end of the stop condition)
  std::string notation;
};

// Public members: table-driven cases run their steps on the fixture.
class I2cBusTest : public ::testing::Test {
 public:
  I2cBusTest();

  // PB8/PB9 in alternate function 4, open drain.
  void configure_pins();
  // Disabled, timing programmed, enabled: FREQ 42 MHz, CCR 210 (100 kHz), TRISE 43.
  void configure_bus(std::uint32_t freq = 42, std::uint32_t ccr = 210);

  // CPU accesses: each costs kCyclesPerAccess and lets due events run first.
  std::uint32_t rd(std::uint32_t offset);
  void wr(std::uint32_t offset, std::uint32_t value);
  void set_bits(std::uint32_t offset, std::uint32_t bits) { wr(offset, rd(offset) | bits); }
  void clear_bits(std::uint32_t offset, std::uint32_t bits) { wr(offset, rd(offset) & ~bits); }
  void idle(Cycles cycles);

  // Polls SR1 until `flag` is set; AF ends the wait early. `limit` in cycles.
  Outcome wait_sr1(std::uint32_t flag, Cycles limit = 2000 * kCyclesPerMicro);
  // The manual's master sequences. On a failure they request STOP and clear AF.
  Outcome start_and_address(std::uint8_t address_byte);
  void clear_addr();
  Outcome send(std::uint8_t byte);
  Outcome write_register(std::uint8_t sensor_reg, std::uint8_t value);
  Outcome read_register(std::uint8_t sensor_reg, std::uint8_t& value);
  Outcome fail(Outcome outcome);

  std::vector<std::string> notations() const;
  std::vector<std::string> errors() const;
  double micros() const { return static_cast<double>(timeline.time_ps()) / 1e6; }

  Timeline timeline{kHclk};
  Diagnostics diagnostics{timeline};
  FakeClocks clocks;
  Chip chip{timeline, diagnostics, board_peripherals({"GPIOB", "I2C1"}), {}, &clocks};
  Gpio& port_b = chip.get<Gpio>("GPIOB");
  I2c& i2c = chip.get<I2c>("I2C1");
  std::vector<SeenTransaction> transactions;
};

// A recording from CSV text; the test fails if the text is not a valid recording.
std::unique_ptr<SampleSource> recording(std::string_view csv);

// The accelerometer (one sample a read, from a two-line recording) behind the fault wrapper,
// on a configured bus.
class SensorBusTest : public I2cBusTest {
 public:
  static constexpr std::string_view kSamples = "100,-2,16384\n-1,32767,-32768\n";
  SensorBusTest();
  void settle() { idle(200 * kCyclesPerMicro); }

  Accelerometer accelerometer{
      timeline, recording(kSamples), {Accelerometer::UpdateMode::Kind::OnRead, 0.0}};
  FaultyDevice sensor{accelerometer};
};

}  // namespace quarvel::sim::test

#endif  // QUARVEL_TESTS_I2C_BUS_FIXTURE_H
