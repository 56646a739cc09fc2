/*
 * Plays a polling I2C master against the simulated I2C1, advancing the timeline before each of its
 * register accesses so that bus events happen while the code waits. wait_sr1 polls through rd,
 * start_and_address and send build on it, and write_register and read_register chain these into
 * whole transfers, passing a failed step to fail. Pins and bus must be configured before a
 * transfer, as the SensorBusTest constructor does.
 */
#include "benches/i2c_bus_fixture.h"

namespace quarvel::sim::test {

namespace {
constexpr std::uint32_t kModer = 0x00, kOtyper = 0x04, kAfrh = 0x24;
// The 7-bit address 0x6A shifted left by one, with bit 0 clear for a write and set for a read.
constexpr std::uint8_t kWriteAddress = 0xD4;
constexpr std::uint8_t kReadAddress = 0xD5;
constexpr Cycles kBusFreeLimit = 25'000 * kCyclesPerMicro;
}  // namespace

I2cBusTest::I2cBusTest() {
  i2c.add_transaction_listener([this](const I2c::Transaction& t) {
    transactions.push_back({t.start, timeline.time_ps(), t.notation});
  });
}

void I2cBusTest::configure_pins() {
  // Each pin has two mode bits, so pins 8 and 9 occupy bits 16 to 19; 0xA is binary 10 10,
  // alternate function for both.
  port_b.write(kModer, (port_b.read(kModer, 4) & ~0x000F0000U) | 0x000A0000U, 4);
  port_b.write(kOtyper, port_b.read(kOtyper, 4) | 0x300U, 4);
  port_b.write(kAfrh, (port_b.read(kAfrh, 4) & ~0xFFU) | 0x44U, 4);
}

void I2cBusTest::configure_bus(std::uint32_t freq, std::uint32_t ccr) {
  wr(reg::kCr1, 0);
  wr(reg::kCr2, freq);
  wr(reg::kCcr, ccr);
  // The limit is the 1000 ns standard-mode rise time in peripheral clock periods, plus one: 42
  // periods at 42 MHz give 43.
  wr(reg::kTrise, freq + 1);
  wr(reg::kCr1, bit::kPe);
}

std::uint32_t I2cBusTest::rd(std::uint32_t offset) {
  idle(kCyclesPerAccess);
  return i2c.read(offset, 4);
}

void I2cBusTest::wr(std::uint32_t offset, std::uint32_t value) {
  idle(kCyclesPerAccess);
  i2c.write(offset, value, 4);
}

void I2cBusTest::idle(Cycles cycles) {
  // Events run at their own cycle, as the board runs them between instructions.
  timeline.run_until(timeline.now() + cycles);
}

Outcome I2cBusTest::wait_sr1(std::uint32_t flag, Cycles limit) {
  const Cycles deadline = timeline.now() + limit;
  while (timeline.now() < deadline) {
    const std::uint32_t sr1 = rd(reg::kSr1);
    // The wanted flag is tested before AF, so a read showing both counts as Done.
    if ((sr1 & flag) != 0)
      return Outcome::Done;
    if ((sr1 & bit::kAf) != 0)
      return Outcome::NotAcknowledged;
  }
  return Outcome::TimedOut;
}

Outcome I2cBusTest::start_and_address(std::uint8_t address_byte) {
  set_bits(reg::kCr1, bit::kStart);
  const Outcome started = wait_sr1(bit::kSb);
  if (started != Outcome::Done)
    return started;
  // Writing DR after the SR1 read that saw SB is what clears SB. ADDR is still set on success, and
  // the caller has to clear it.
  wr(reg::kDr, address_byte);
  return wait_sr1(bit::kAddr);
}

void I2cBusTest::clear_addr() {
  // Reading SR1 and then SR2 clears ADDR; the order matters.
  rd(reg::kSr1);
  rd(reg::kSr2);
}

Outcome I2cBusTest::send(std::uint8_t byte) {
  const Outcome ready = wait_sr1(bit::kTxe);
  if (ready == Outcome::Done)
    wr(reg::kDr, byte);
  return ready;
}

Outcome I2cBusTest::fail(Outcome outcome) {
  set_bits(reg::kCr1, bit::kStop);
  // SR1 error flags clear on a written 0 and ignore a 1, so this mask drops AF alone.
  if (outcome == Outcome::NotAcknowledged)
    wr(reg::kSr1, 0xFFFFU & ~bit::kAf);
  return outcome;
}

Outcome I2cBusTest::write_register(std::uint8_t sensor_reg, std::uint8_t value) {
  const Cycles busy_deadline = timeline.now() + kBusFreeLimit;
  while ((rd(reg::kSr2) & bit::kBusy) != 0) {
    // No START has been requested yet, so this returns directly instead of asking for a STOP
    // through fail.
    if (timeline.now() >= busy_deadline)
      return Outcome::TimedOut;
  }
  Outcome o = start_and_address(kWriteAddress);
  if (o != Outcome::Done)
    return fail(o);
  clear_addr();
  if ((o = send(sensor_reg)) != Outcome::Done)
    return fail(o);
  if ((o = send(value)) != Outcome::Done)
    return fail(o);
  // TXE only says DR is empty; BTF says the last byte has also left the shift register, so STOP
  // cannot cut it off.
  if ((o = wait_sr1(bit::kBtf)) != Outcome::Done)
    return fail(o);
  set_bits(reg::kCr1, bit::kStop);
  return Outcome::Done;
}

Outcome I2cBusTest::read_register(std::uint8_t sensor_reg, std::uint8_t& value) {
  const Cycles busy_deadline = timeline.now() + kBusFreeLimit;
  while ((rd(reg::kSr2) & bit::kBusy) != 0) {
    if (timeline.now() >= busy_deadline)
      return Outcome::TimedOut;
  }
  wr(reg::kCr1, (rd(reg::kCr1) & ~bit::kPos) | bit::kAck);
  Outcome o = start_and_address(kWriteAddress);
  if (o != Outcome::Done)
    return fail(o);
  clear_addr();
  if ((o = send(sensor_reg)) != Outcome::Done)
    return fail(o);
  if ((o = wait_sr1(bit::kBtf)) != Outcome::Done)
    return fail(o);
  // A repeated START without a STOP turns the transfer around to reading while the master keeps
  // the bus.
  if ((o = start_and_address(kReadAddress)) != Outcome::Done)
    return fail(o);
  // One byte: acknowledge off before ADDR is cleared, STOP right after.
  clear_bits(reg::kCr1, bit::kAck);
  clear_addr();
  set_bits(reg::kCr1, bit::kStop);
  if ((o = wait_sr1(bit::kRxne)) != Outcome::Done)
    return fail(o);
  // Only a completed read assigns value; on failure the caller's variable is untouched.
  value = static_cast<std::uint8_t>(rd(reg::kDr));
  return Outcome::Done;
}

std::vector<std::string> I2cBusTest::notations() const {
  std::vector<std::string> out;
  for (const auto& t : transactions)
    out.push_back(t.notation);
  return out;
}

std::vector<std::string> I2cBusTest::errors() const {
  std::vector<std::string> out;
  for (const auto& e : diagnostics.errors())
    out.push_back(e.source + ": " + e.message);
  return out;
}

std::unique_ptr<SampleSource> recording(std::string_view csv) {
  std::string error;
  auto parsed = Recording::parse(csv, "test recording", error);
  EXPECT_TRUE(parsed) << error;
  // EXPECT_TRUE records the failure but does not stop, so a one-line fallback keeps the
  // dereference below valid.
  if (!parsed)
    parsed = Recording::parse("0,0,0", "fallback", error);
  return std::make_unique<Recording>(std::move(*parsed));
}

SensorBusTest::SensorBusTest() {
  // Attaching the wrapper, not the accelerometer itself, puts the fault layer between bus and
  // device.
  i2c.attach(sensor);
  configure_pins();
  configure_bus();
}

}  // namespace quarvel::sim::test
