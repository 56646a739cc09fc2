// I2C1 driven through the reference manual's master sequences, as polling firmware drives it.
#include <gmock/gmock.h>

#include <functional>

#include "benches/i2c_bus_fixture.h"

namespace quarvel::sim::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Runs the simulated I2C1 master against a sensor model and checks three things: the bus traffic
// written as text, the time it took, and the misuse reports. Tests either call whole transfers
// such as read_register, or step through CR1, DR, SR1 and SR2 themselves when the order of
// accesses is what matters. Waiting on a flag or idling moves simulated time on, and settle lets a
// requested stop finish before the recorded transactions are compared. The parameterised suites
// reuse the same fixture for acknowledge faults, clock settings, misuse and pin set-up.
constexpr double kByteUs = 90.0;  // nine bit times at 100 kHz

// Transaction stamps are in picoseconds, so dividing by 1e6 gives microseconds. The subtraction
// comes first, on the original stamps, and the conversion to double follows.
double span_us(const SeenTransaction& seen) {
  return static_cast<double>(seen.end - seen.start) / 1e6;
}

using MasterSequences = SensorBusTest;

TEST_F(MasterSequences, OneByteRegisterRead) {
  std::uint8_t value = 0;
  ASSERT_EQ(read_register(0x0F, value), Outcome::Done);
  settle();
  EXPECT_EQ(value, 0x22);
  // D4 and D5 are the same device address with the read bit clear and set. This must be an ASSERT
  // because the lines below index transactions[0]. The lower bound there is 4 * 90 + 25 = 385 us
  // and the upper one 388 us.
  ASSERT_THAT(notations(), ElementsAre("S D4 A 0F A Sr D5 A 22 NA P"));
  // Four bytes, the start hold (5 us), the repeated start and the stop (10 us each), and the
  // few cycles the polling CPU takes to react at each step.
  EXPECT_GE(span_us(transactions[0]), 4 * kByteUs + 25.0);
  EXPECT_LT(span_us(transactions[0]), 4 * kByteUs + 25.0 + 3.0);
  EXPECT_EQ(rd(reg::kSr2) & (bit::kBusy | bit::kMsl | bit::kTra), 0U);
  EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(MasterSequences, OneByteRegisterWrite) {
  ASSERT_EQ(write_register(0x10, 0x50), Outcome::Done);
  settle();
  ASSERT_THAT(notations(), ElementsAre("S D4 A 10 A 50 A P"));
  EXPECT_EQ(accelerometer.configuration(), 0x50);
  // Three bytes take 270 us, and without a repeated start the overhead is 5 us of start hold plus
  // 10 us of stop, giving a window of 285 to 288 us.
  EXPECT_GE(span_us(transactions[0]), 3 * kByteUs + 15.0);
  EXPECT_LT(span_us(transactions[0]), 3 * kByteUs + 15.0 + 3.0);
  EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(MasterSequences, TransactionIsStampedWithItsStartCondition) {
  idle(1000 * kCyclesPerMicro);
  // Worked out before set_bits runs, because register accesses advance the clock. The allowance of
  // two accesses covers the read and the write that set START, so the stamp can be compared for
  // exact equality at the end.
  const Picoseconds requested = timeline.time_ps_at(timeline.now() + 2 * kCyclesPerAccess);
  set_bits(reg::kCr1, bit::kStart);
  ASSERT_EQ(wait_sr1(bit::kSb), Outcome::Done);
  EXPECT_NEAR(micros() - static_cast<double>(requested) / 1e6, 5.0, 0.2);  // the hold time
  wr(reg::kDr, 0xD4);
  ASSERT_EQ(wait_sr1(bit::kAddr), Outcome::Done);
  clear_addr();
  // The stop is requested with no data byte written, which leaves an address-only transaction on
  // the bus.
  set_bits(reg::kCr1, bit::kStop);
  settle();
  ASSERT_THAT(notations(), ElementsAre("S D4 A P"));
  EXPECT_EQ(transactions[0].start, requested);
}

TEST_F(MasterSequences, AddressNotAcknowledgedSetsAfPromptlyAndTheStopEndsIt) {
  sensor.set_absent(true);
  set_bits(reg::kCr1, bit::kStart);
  ASSERT_EQ(wait_sr1(bit::kSb), Outcome::Done);
  wr(reg::kDr, 0xD4);
  const double sent = micros();
  ASSERT_EQ(wait_sr1(bit::kAddr), Outcome::NotAcknowledged);
  // The missing acknowledge shows in the ninth bit, so AF is due one byte time after the address
  // is written to DR.
  EXPECT_NEAR(micros() - sent, kByteUs, 0.2);
  EXPECT_EQ(rd(reg::kSr1) & bit::kAddr, 0U);
  // Held until software ends it; AF is rc_w0: writing 1 keeps it, writing 0 clears it.
  idle(1000 * kCyclesPerMicro);
  EXPECT_THAT(notations(), IsEmpty());
  // Writes ones to the whole register to show that AF survives; the clearing is left to fail(),
  // after which AF reads 0 and the trace gains its stop.
  wr(reg::kSr1, 0xFFFF);
  EXPECT_NE(rd(reg::kSr1) & bit::kAf, 0U);
  fail(Outcome::NotAcknowledged);
  EXPECT_EQ(rd(reg::kSr1) & bit::kAf, 0U);
  settle();
  EXPECT_THAT(notations(), ElementsAre("S D4 NA P"));
  EXPECT_EQ(rd(reg::kSr2) & (bit::kBusy | bit::kMsl), 0U);
  EXPECT_EQ(rd(reg::kCr1) & bit::kStop, 0U);
  EXPECT_THAT(errors(), IsEmpty());
}

// Faults that make the sensor withhold an acknowledge: the transfer fails at once with a stop.
struct NackCase {
  std::string name;
  // Applied to the sensor before the transfer starts, so the fault is present from the address
  // byte on.
  std::function<void(FaultyDevice&)> fault;
  bool write;  // the configuration write, else the identity read
  Outcome outcome;
  std::string notation;
};

// Runs one fault per instance, each on a newly built fixture, so a fault set on the sensor cannot
// leak into the next case.
class NotAcknowledged : public SensorBusTest, public ::testing::WithParamInterface<NackCase> {};

TEST_P(NotAcknowledged, EndsTheTransferPromptly) {
  const NackCase& c = GetParam();
  c.fault(sensor);
  // The value 0x5A is a marker: a failed read must leave the caller's variable untouched, and the
  // identity 0x22 replaces it if the read succeeds.
  std::uint8_t value = 0x5A;
  const double begun = micros();
  EXPECT_EQ(c.write ? write_register(0x10, 0x50) : read_register(0x0F, value), c.outcome);
  // The longest case is the complete read at about 385 us, so 500 us leaves some room yet still
  // catches a transfer that sits waiting for a time-out.
  EXPECT_LT(micros() - begun, 500.0);
  settle();
  EXPECT_THAT(notations(), ElementsAre(c.notation));
  if (!c.write) {
    EXPECT_EQ(value, c.outcome == Outcome::Done ? 0x22 : 0x5A);
  }
  EXPECT_THAT(errors(), IsEmpty());
}

// The expected text shows where each fault strikes: on the address, the register number or the
// value. The last case is the control, since refusing written values must not disturb a read. The
// names become part of the test names, so they have to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Faults, NotAcknowledged,
    ::testing::Values(NackCase{"AbsentRead", [](FaultyDevice& d) { d.set_absent(true); }, false,
                               Outcome::NotAcknowledged, "S D4 NA P"},
                      NackCase{"AbsentWrite", [](FaultyDevice& d) { d.set_absent(true); }, true,
                               Outcome::NotAcknowledged, "S D4 NA P"},
                      NackCase{"SilentRead", [](FaultyDevice& d) { d.set_silent(true); }, false,
                               Outcome::NotAcknowledged, "S D4 NA P"},
                      NackCase{"RegisterRead", [](FaultyDevice& d) { d.set_register_nack(true); },
                               false, Outcome::NotAcknowledged, "S D4 A 0F NA P"},
                      NackCase{"RegisterWrite", [](FaultyDevice& d) { d.set_register_nack(true); },
                               true, Outcome::NotAcknowledged, "S D4 A 10 NA P"},
                      NackCase{"ValueWrite", [](FaultyDevice& d) { d.set_value_nack(true); }, true,
                               Outcome::NotAcknowledged, "S D4 A 10 A 50 NA P"},
                      NackCase{"ValueFaultLeavesReads",
                               [](FaultyDevice& d) { d.set_value_nack(true); }, false,
                               Outcome::Done, "S D4 A 0F A Sr D5 A 22 NA P"}),
    [](const auto& test_case) { return test_case.param.name; });

TEST_F(MasterSequences, BusHeldBusyKeepsBusyAndNoStartIsGenerated) {
  // Models the lines being held by something other than this master, so BUSY is set while MSL
  // stays clear.
  i2c.set_bus_busy(true);
  std::uint8_t value = 0x5A;
  EXPECT_EQ(read_register(0x0F, value), Outcome::TimedOut);  // the bus-free wait gives up
  EXPECT_EQ(value, 0x5A);
  set_bits(reg::kCr1, bit::kStart);
  EXPECT_EQ(wait_sr1(bit::kSb, 5000 * kCyclesPerMicro), Outcome::TimedOut);
  EXPECT_NE(rd(reg::kCr1) & bit::kStart, 0U);
  EXPECT_NE(rd(reg::kSr2) & bit::kBusy, 0U);
  EXPECT_EQ(rd(reg::kSr2) & bit::kMsl, 0U);
  // BUSY follows the lines even with the peripheral disabled.
  wr(reg::kCr1, 0);
  EXPECT_NE(rd(reg::kSr2) & bit::kBusy, 0U);
  // PE and START go in together while the bus is still held, which leaves a start pending for the
  // release on the next line.
  wr(reg::kCr1, bit::kPe | bit::kStart);
  i2c.set_bus_busy(false);
  EXPECT_EQ(wait_sr1(bit::kSb), Outcome::Done);  // released: the waiting start goes out
  // SB marks the start as sent, but the transaction is still open, so nothing has been listed yet.
  EXPECT_THAT(notations(), IsEmpty());
  EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(MasterSequences, ClockStretchedForeverStopsProgressAfterTheAddress) {
  sensor.set_clock_stretch(true);
  // The address is still acknowledged with stretching on; the hold takes effect for the data byte
  // that follows.
  ASSERT_EQ(start_and_address(0xD4), Outcome::Done);
  clear_addr();
  ASSERT_EQ(send(0x0F), Outcome::Done);  // DR takes the byte, SCL stays low
  EXPECT_EQ(wait_sr1(bit::kBtf, 20'000 * kCyclesPerMicro), Outcome::TimedOut);
  EXPECT_EQ(rd(reg::kSr1) & bit::kTxe, 0U);  // it never moved to the shift register
  set_bits(reg::kCr1, bit::kStop);           // the firmware's time-out gives up
  idle(20'000 * kCyclesPerMicro);
  // STOP stays set and BUSY stays up because a stop condition needs SCL to rise, which the device
  // prevents.
  EXPECT_NE(rd(reg::kCr1) & bit::kStop, 0U);
  EXPECT_NE(rd(reg::kSr2) & bit::kBusy, 0U);
  EXPECT_THAT(notations(), IsEmpty());
  // Once the device lets go, the requested stop goes out at the next SCL period.
  sensor.set_clock_stretch(false);
  // 30 us is three bit times at 100 kHz, enough for the stop but far too short for a 90 us byte.
  // The 0x0F left in DR therefore does not appear in the trace.
  idle(30 * kCyclesPerMicro);
  EXPECT_THAT(notations(), ElementsAre("S D4 A P"));
  EXPECT_EQ(rd(reg::kSr2) & bit::kBusy, 0U);
  EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(MasterSequences, FlagsClearOnlyByTheirSequences) {
  set_bits(reg::kCr1, bit::kStart);
  idle(20 * kCyclesPerMicro);
  EXPECT_EQ(rd(reg::kCr1) & bit::kStart, 0U);  // cleared when the start has been sent
  // SB: a DR write without an SR1 read that saw SB neither clears it nor sends the address.
  wr(reg::kDr, 0xD4);
  // 200 us is more than two byte times, so an address that had wrongly been sent would have
  // finished by now.
  idle(200 * kCyclesPerMicro);
  // This read sees SB, which is the first half of the clearing sequence; the DR write after it
  // completes the sequence and sends the address.
  EXPECT_NE(rd(reg::kSr1) & bit::kSb, 0U);
  wr(reg::kDr, 0xD4);
  EXPECT_EQ(rd(reg::kSr1) & bit::kSb, 0U);
  // ADDR: an SR2 read clears it only after an SR1 read, which may come before ADDR sets.
  rd(reg::kSr2);
  idle(200 * kCyclesPerMicro);
  rd(reg::kSr2);
  EXPECT_NE(rd(reg::kSr1) & bit::kAddr, 0U);
  const std::uint32_t sr2 = rd(reg::kSr2);
  EXPECT_EQ(sr2 & (bit::kMsl | bit::kBusy | bit::kTra), bit::kMsl | bit::kBusy | bit::kTra);
  EXPECT_EQ(rd(reg::kSr1) & bit::kAddr, 0U);
  // TXE is set with ADDR for a transmitter; a DR write moves the byte on at once.
  ASSERT_EQ(send(0x0F), Outcome::Done);
  EXPECT_NE(rd(reg::kSr1) & bit::kTxe, 0U);
  ASSERT_EQ(wait_sr1(bit::kBtf), Outcome::Done);
  // Repeated start and read address: RXNE is cleared by reading DR.
  ASSERT_EQ(start_and_address(0xD5), Outcome::Done);
  clear_addr();
  // Requested before the byte has arrived, so the master stops after this one byte instead of
  // clocking a second.
  set_bits(reg::kCr1, bit::kStop);
  ASSERT_EQ(wait_sr1(bit::kRxne), Outcome::Done);
  EXPECT_EQ(rd(reg::kDr), 0x22U);
  EXPECT_EQ(rd(reg::kSr1) & bit::kRxne, 0U);
  settle();
  EXPECT_EQ(rd(reg::kCr1) & bit::kStop, 0U);  // cleared when the stop has been sent
  EXPECT_THAT(notations(), ElementsAre("S D4 A 0F A Sr D5 A 22 NA P"));
  // The single report belongs to the first DR write, made before SR1 had been read; the
  // out-of-order SR2 reads are not reported.
  EXPECT_THAT(errors(), ElementsAre(HasSubstr("without a read of SR1 first")));
}

TEST_F(MasterSequences, TwoBytesWithPosAndManyBytesWithBtf) {
  // Two bytes: POS set, ACK off before ADDR is cleared; the NA lands on the second byte.
  wr(reg::kCr1, bit::kPe | bit::kAck);
  ASSERT_EQ(start_and_address(0xD4), Outcome::Done);
  clear_addr();
  ASSERT_EQ(send(0x28), Outcome::Done);
  ASSERT_EQ(wait_sr1(bit::kBtf), Outcome::Done);
  ASSERT_EQ(start_and_address(0xD5), Outcome::Done);
  // Writes the whole register, so ACK is dropped in the same access that sets POS.
  wr(reg::kCr1, bit::kPe | bit::kPos);
  clear_addr();
  ASSERT_EQ(wait_sr1(bit::kBtf), Outcome::Done);  // byte 1 in DR, byte 2 in the shift register
  // Both bytes are still unread here, and reading DR first would make room for another byte. The
  // stop therefore has to be requested before the two reads.
  set_bits(reg::kCr1, bit::kStop);
  EXPECT_EQ(rd(reg::kDr), 0x64U);
  EXPECT_EQ(rd(reg::kDr), 0x00U);
  settle();
  // Four bytes: acknowledged until byte N-2 waits in DR and N-1 behind it (BTF); ACK off, read
  // N-2; at the next BTF request the stop and read the last two.
  wr(reg::kCr1, bit::kPe | bit::kAck);
  ASSERT_EQ(start_and_address(0xD4), Outcome::Done);
  clear_addr();
  ASSERT_EQ(send(0x28), Outcome::Done);
  ASSERT_EQ(wait_sr1(bit::kBtf), Outcome::Done);
  ASSERT_EQ(start_and_address(0xD5), Outcome::Done);
  clear_addr();
  ASSERT_EQ(wait_sr1(bit::kRxne), Outcome::Done);
  EXPECT_EQ(rd(reg::kDr), 0x64U);
  ASSERT_EQ(wait_sr1(bit::kBtf), Outcome::Done);
  // At this point 0x00 is in DR and 0xFE waits behind it. Reading DR lets the fourth byte, 0xFF,
  // be clocked in, so ACK must already be off for that byte to be answered with NA.
  clear_bits(reg::kCr1, bit::kAck);
  EXPECT_EQ(rd(reg::kDr), 0x00U);
  ASSERT_EQ(wait_sr1(bit::kBtf), Outcome::Done);
  set_bits(reg::kCr1, bit::kStop);
  EXPECT_EQ(rd(reg::kDr), 0xFEU);
  EXPECT_EQ(rd(reg::kDr), 0xFFU);
  settle();
  EXPECT_THAT(notations(), ElementsAre("S D4 A 28 A Sr D5 A 64 A 00 NA P",
                                       "S D4 A 28 A Sr D5 A 64 A 00 A FE A FF NA P"));
  EXPECT_THAT(errors(), IsEmpty());
}

// Byte time from CCR and the APB1 clock: DR write of the address to ADDR.
struct TimingCase {
  std::string name;
  std::uint32_t pclk1;
  std::uint32_t ccr;
  // Time for nine bits, the eight address bits and the acknowledge.
  double byte_us;
};

// Gives each clock setting its own fixture, whose APB1 clock the test replaces before programming
// the bus.
class ByteTiming : public SensorBusTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(ByteTiming, FollowsCcrAndApb1) {
  const TimingCase& c = GetParam();
  // The model's clock and the FREQ field must agree, or a mismatch would be reported and the final
  // errors check would fail. For 42,000,000 Hz the field is 42.
  clocks.pclk1 = c.pclk1;
  configure_bus(c.pclk1 / 1'000'000, c.ccr);
  set_bits(reg::kCr1, bit::kStart);
  ASSERT_EQ(wait_sr1(bit::kSb), Outcome::Done);
  wr(reg::kDr, 0xD4);
  const double sent = micros();
  ASSERT_EQ(wait_sr1(bit::kAddr), Outcome::Done);
  EXPECT_NEAR(micros() - sent, c.byte_us, 0.2);
  EXPECT_THAT(errors(), IsEmpty());
}

// In standard mode a bit lasts 2 * CCR clocks: 420 / 42 MHz = 10 us, or 90 us for nine. With bit
// 15 set it lasts 3 * CCR, so 105 / 42 MHz = 2.5 us. With bit 14 set as well it lasts 25 * CCR, so
// 125 / 42 MHz is about 2.98 us.
INSTANTIATE_TEST_SUITE_P(
    Clocks, ByteTiming,
    ::testing::Values(TimingCase{"Standard100kHz", 42'000'000, 210, 90.0},
                      TimingCase{"Standard50kHz", 42'000'000, 420, 180.0},
                      TimingCase{"Apb1At21MHz", 21'000'000, 105, 90.0},
                      TimingCase{"FastDuty2", 42'000'000, 0x8000 | 35, 9 * 2.5},
                      TimingCase{"FastDuty16To9", 42'000'000, 0xC000 | 5, 9 * 125.0 / 42.0}),
    [](const auto& test_case) { return test_case.param.name; });

// Accesses silicon punishes: each is reported with one sentence.
struct MisuseCase {
  std::string name;
  // Receives the running fixture by reference, because these lambdas are not members and reach
  // registers and helpers through it.
  std::function<void(SensorBusTest&)> steps;
  std::string report;
};

// Pairs the steps of one misuse with a piece of the sentence it must produce.
class Misuse : public SensorBusTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(Misuse, IsReported) {
  GetParam().steps(*this);
  // ElementsAre with one matcher demands exactly one report, so a misuse that is reported twice or
  // sets off a second complaint fails too.
  EXPECT_THAT(errors(), ElementsAre(HasSubstr(GetParam().report)));
}

// Selects register 0x0F and sends the read address, returning with ADDR still set. The caller can
// then choose ACK and STOP before clear_addr lets the data byte run. It returns void because
// ASSERT_EQ leaves the function with a plain return.
void start_read_phase(SensorBusTest& bench) {
  ASSERT_EQ(bench.start_and_address(0xD4), Outcome::Done);
  bench.clear_addr();
  ASSERT_EQ(bench.send(0x0F), Outcome::Done);
  ASSERT_EQ(bench.wait_sr1(bit::kBtf), Outcome::Done);
  ASSERT_EQ(bench.start_and_address(0xD5), Outcome::Done);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Misuse,
    ::testing::Values(
        MisuseCase{"DrWrittenWhileIdle", [](SensorBusTest& bench) { bench.wr(reg::kDr, 0x12); },
                   "DR written while neither SB nor TXE is set"},
        MisuseCase{"DrReadWithNothingReceived", [](SensorBusTest& bench) { bench.rd(reg::kDr); },
                   "DR read while RXNE is clear"},
        MisuseCase{"CcrChangedWhileEnabled", [](SensorBusTest& bench) { bench.wr(reg::kCcr, 100); },
                   "CCR changed while PE = 1"},
        MisuseCase{"FreqChangedWhileEnabled", [](SensorBusTest& bench) { bench.wr(reg::kCr2, 16); },
                   "CR2.FREQ changed while PE = 1"},
        MisuseCase{"TriseChangedWhileEnabled",
                   [](SensorBusTest& bench) { bench.wr(reg::kTrise, 9); },
                   "TRISE changed while PE = 1"},
        MisuseCase{"FreqNotTheApb1Clock",
                   [](SensorBusTest& bench) {
                     // FREQ is set to 16 while the fixture's APB1 clock stays at 42 MHz.
                     bench.configure_bus(16, 210);
                     bench.set_bits(reg::kCr1, bit::kStart);
                     bench.idle(20 * kCyclesPerMicro);
                   },
                   "CR2.FREQ is 16 MHz but the APB1 clock is 42.0 MHz"},
        MisuseCase{"CcrBelowMinimum",
                   [](SensorBusTest& bench) {
                     bench.configure_bus(42, 3);
                     bench.set_bits(reg::kCr1, bit::kStart);
                     bench.idle(20 * kCyclesPerMicro);
                   },
                   "CCR is 3, below the minimum of 4 in standard mode"},
        MisuseCase{"PeClearedDuringTransfer",
                   [](SensorBusTest& bench) {
                     ASSERT_EQ(bench.start_and_address(0xD4), Outcome::Done);
                     bench.wr(reg::kCr1, 0);
                     // The cut-off transaction is listed without a P, since no stop was sent, and
                     // both status registers read 0 afterwards.
                     EXPECT_THAT(bench.notations(), ElementsAre("S D4 A"));
                     EXPECT_EQ(bench.rd(reg::kSr1), 0U);
                     EXPECT_EQ(bench.rd(reg::kSr2), 0U);
                   },
                   "PE cleared during a transfer"},
        MisuseCase{"LastReceivedByteAcknowledged",
                   [](SensorBusTest& bench) {
                     // ACK is left on through the data byte, so the sensor's 0x22 is answered with
                     // A although the stop was requested in time.
                     bench.set_bits(reg::kCr1, bit::kAck);
                     start_read_phase(bench);
                     bench.clear_addr();
                     bench.set_bits(reg::kCr1, bit::kStop);
                     ASSERT_EQ(bench.wait_sr1(bit::kRxne), Outcome::Done);
                     bench.settle();
                     EXPECT_THAT(bench.notations(), ElementsAre("S D4 A 0F A Sr D5 A 22 A P"));
                   },
                   "after a received byte that was acknowledged"},
        MisuseCase{"StopRequestedAfterTheNaByte",
                   [](SensorBusTest& bench) {
                     start_read_phase(bench);
                     bench.clear_addr();
                     ASSERT_EQ(bench.wait_sr1(bit::kRxne), Outcome::Done);
                     // By the time RXNE is seen the next byte is already under way, which is why
                     // FF NA follows 22 NA in the trace.
                     bench.set_bits(reg::kCr1, bit::kStop);  // too late: a second byte runs
                     EXPECT_EQ(bench.rd(reg::kDr), 0x22U);
                     bench.settle();
                     EXPECT_THAT(bench.notations(),
                                 ElementsAre("S D4 A 0F A Sr D5 A 22 NA FF NA P"));
                   },
                   "clocked another byte after answering NA"},
        MisuseCase{"StartWithAByteStillInDr",
                   [](SensorBusTest& bench) {
                     ASSERT_EQ(bench.start_and_address(0xD4), Outcome::Done);
                     bench.clear_addr();
                     ASSERT_EQ(bench.send(0x10), Outcome::Done);
                     // The 0x10 has already moved to the shift register, so DR is free to take
                     // 0x50, which is then still waiting when START is set.
                     ASSERT_EQ(bench.send(0x50), Outcome::Done);
                     bench.set_bits(reg::kCr1, bit::kStart);
                     ASSERT_EQ(bench.wait_sr1(bit::kSb), Outcome::Done);
                     // A repeated start continues the same transaction, so none has been completed
                     // yet.
                     EXPECT_EQ(bench.transactions.size(), 0U);
                   },
                   "START requested while a byte is being sent and the next one waits in DR"}),
    [](const auto& test_case) { return test_case.param.name; });

// SCL and SDA must reach the bus: PB8/PB9 in alternate function 4, open drain, port clocked.
struct PinCase {
  std::string name;
  // Changes one part of a working pin set-up and leaves the rest as the fixture made it.
  std::function<void(SensorBusTest&)> spoil;
};

// Each instance spoils a fresh fixture, so the pins are right again for the next case.
class Pins : public SensorBusTest, public ::testing::WithParamInterface<PinCase> {};

TEST_P(Pins, NotConfiguredForI2cMeansNoStart) {
  GetParam().spoil(*this);
  set_bits(reg::kCr1, bit::kStart);
  EXPECT_EQ(wait_sr1(bit::kSb, 2000 * kCyclesPerMicro), Outcome::TimedOut);
  // Unlike a bus held by others, wrong pins leave BUSY clear; the start is simply not generated
  // and one report says why.
  EXPECT_EQ(rd(reg::kSr2) & bit::kBusy, 0U);
  EXPECT_THAT(errors(), ElementsAre(HasSubstr("SCL (PB8) and SDA (PB9) are not both")));
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, Pins,
    ::testing::Values(PinCase{"SdaAnInput",
                              [](SensorBusTest& bench) {
                                // Clears bits 19:18 of MODER, the field for PB9, which makes the
                                // pin an input.
                                bench.port_b.write(0x00, bench.port_b.read(0x00, 4) & ~0xC0000U, 4);
                              }},
                      PinCase{"SclPushPull",
                              [](SensorBusTest& bench) {
                                // Clears bit 8 of the output type register, turning PB8 from open
                                // drain to push-pull.
                                bench.port_b.write(0x04, bench.port_b.read(0x04, 4) & ~0x100U, 4);
                              }},
                      PinCase{"SdaAlternateFunction7",
                              [](SensorBusTest& bench) { bench.port_b.write(0x24, 0x74, 4); }},
                      PinCase{"PortUnclocked",
                              [](SensorBusTest& bench) { bench.clocks.gpio_b_clocked = false; }}),
    [](const auto& test_case) { return test_case.param.name; });

TEST_F(MasterSequences, SoftwareResetReturnsEveryRegisterToReset) {
  ASSERT_EQ(start_and_address(0xD4), Outcome::Done);
  // Resets in the middle of a transfer. PE goes to 0 in the same write, yet this path records no
  // error, unlike clearing PE alone.
  wr(reg::kCr1, bit::kSwrst);
  EXPECT_EQ(rd(reg::kCr1), bit::kSwrst);
  EXPECT_EQ(rd(reg::kCcr), 0U);
  EXPECT_EQ(rd(reg::kTrise), 2U);
  EXPECT_EQ(rd(reg::kSr1), 0U);
  EXPECT_EQ(rd(reg::kSr2), 0U);
  // SWRST stays set until software clears it, so it is released before the bus is configured
  // again.
  wr(reg::kCr1, 0);
  configure_bus();
  std::uint8_t value = 0;
  EXPECT_EQ(read_register(0x0F, value), Outcome::Done);
  settle();
  // The first entry is the transfer cut short by the reset, listed without a stop; the second
  // shows the peripheral working normally afterwards.
  EXPECT_THAT(notations(), ElementsAre("S D4 A", "S D4 A 0F A Sr D5 A 22 NA P"));
  EXPECT_THAT(errors(), IsEmpty());
}

}  // namespace
}  // namespace quarvel::sim::test
