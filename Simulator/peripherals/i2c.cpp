#include "peripherals/i2c.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kCr1 = 0x00;
constexpr std::uint32_t kCr2 = 0x04;
constexpr std::uint32_t kOar1 = 0x08;
constexpr std::uint32_t kOar2 = 0x0C;
constexpr std::uint32_t kDr = 0x10;
constexpr std::uint32_t kSr1 = 0x14;
constexpr std::uint32_t kSr2 = 0x18;
constexpr std::uint32_t kCcr = 0x1C;
constexpr std::uint32_t kTrise = 0x20;
constexpr std::uint32_t kFltr = 0x24;

// CR1
constexpr std::uint32_t kPe = 1U << 0;
constexpr std::uint32_t kStart = 1U << 8;
constexpr std::uint32_t kStop = 1U << 9;
constexpr std::uint32_t kAck = 1U << 10;
constexpr std::uint32_t kPos = 1U << 11;
constexpr std::uint32_t kSwrst = 1U << 15;
constexpr std::uint32_t kCr1Writable = 0xBFFB;  // bits 2 and 14 reserved
// Cleared by hardware while PE = 0.
constexpr std::uint32_t kCr1ClearedWhileDisabled = kStart | kStop | kAck | kPos;

// CR2
constexpr std::uint32_t kFreqMask = 0x3F;

// SR1
constexpr std::uint32_t kSb = 1U << 0;
constexpr std::uint32_t kAddr = 1U << 1;
constexpr std::uint32_t kBtf = 1U << 2;
constexpr std::uint32_t kRxne = 1U << 6;
constexpr std::uint32_t kTxe = 1U << 7;
constexpr std::uint32_t kAf = 1U << 10;
// BERR, ARLO, AF, OVR, PECERR, TIMEOUT, SMBALERT: cleared by writing 0.
constexpr std::uint32_t kSr1WriteZeroClears = 0xDF00;

// SR2
constexpr std::uint32_t kMsl = 1U << 0;
constexpr std::uint32_t kBusy = 1U << 1;
constexpr std::uint32_t kTra = 1U << 2;

// CCR
constexpr std::uint32_t kCcrValue = 0x0FFF;
constexpr std::uint32_t kCcrDuty = 1U << 14;
constexpr std::uint32_t kCcrFast = 1U << 15;

constexpr Cycles kBitsPerByte = 9;  // eight data bits and the acknowledge

}  // namespace

I2c::I2c(std::string_view name, Timeline& timeline, Diagnostics& diagnostics,
         const ClockTree& clocks, PinConnection scl, PinConnection sda)
    : RegisterPeripheral(regs_),
      timeline_(timeline),
      diagnostics_(diagnostics),
      clocks_(clocks),
      pins_{scl, sda},
      regs_(name, registers(), diagnostics) {
  regs_.set_change_listener([this] { update_requests(); });
}

// Event request (ITEVTEN): SB, ADDR, ADD10, STOPF, BTF, and TXE or RXNE with ITBUFEN. Error
// request (ITERREN): BERR, ARLO, AF, OVR, PECERR, TIMEOUT, SMBALERT.
void I2c::update_requests() {
  constexpr std::uint32_t kIterren = 1U << 8, kItevten = 1U << 9, kItbufen = 1U << 10;
  constexpr std::uint32_t kEventFlags = 0x1FU;  // SB, ADDR, BTF, ADD10, STOPF
  constexpr std::uint32_t kErrorFlags = 0xDF00U;
  const std::uint32_t sr1 = regs_.get(kSr1);
  const std::uint32_t cr2 = regs_.get(kCr2);
  const bool buffer = (cr2 & kItbufen) != 0 && (sr1 & (kTxe | kRxne)) != 0;
  requests_.drive(0, (cr2 & kItevten) != 0 && ((sr1 & kEventFlags) != 0 || buffer));
  requests_.drive(1, (cr2 & kIterren) != 0 && (sr1 & kErrorFlags) != 0);
}

std::vector<RegisterSpec> I2c::registers() {
  const auto config = [this](std::string_view what) {
    return [this, what](std::uint32_t before, std::uint32_t after, std::uint32_t) {
      reconfigured(what, before != after);
    };
  };
  const auto freq_written = [this](std::uint32_t before, std::uint32_t after, std::uint32_t) {
    reconfigured("CR2.FREQ", ((before ^ after) & kFreqMask) != 0);
  };
  const auto cr1 = [this](std::uint32_t before, std::uint32_t after, std::uint32_t) {
    cr1_written(before, after);
  };
  const auto dr_write = [this](std::uint32_t before, std::uint32_t after, std::uint32_t) {
    dr_written(before, after);
  };
  return {
      {.offset = kCr1,
       .name = "CR1",
       .writable = kCr1Writable,
       .on_write = cr1,
       .unmodelled = {{1U << 1, "SMBUS", "SMBus mode"},
                      {1U << 4, "ENARP", "SMBus address resolution"},
                      {1U << 5, "ENPEC", "packet error checking"},
                      {1U << 6, "ENGC", "general call, a slave-mode feature"},
                      {1U << 7, "NOSTRETCH", "slave clock stretching off"},
                      {1U << 12, "PEC", "packet error checking"},
                      {1U << 13, "ALERT", "SMBus alert"}}},
      {.offset = kCr2,
       .name = "CR2",
       .writable = 0x1F3F,
       .on_write = freq_written,
       .unmodelled = {{1U << 11, "DMAEN", "DMA requests"},
                      {1U << 12, "LAST", "DMA last transfer"}}},
      {.offset = kOar1, .name = "OAR1", .writable = 0xC3FF},
      {.offset = kOar2,
       .name = "OAR2",
       .writable = 0x00FF,
       .unmodelled = {{1U << 0, "ENDUAL", "dual addressing, a slave-mode feature"}}},
      {.offset = kDr,
       .name = "DR",
       .writable = 0x00FF,
       .on_read = [this](std::uint32_t stored) { return dr_read(stored); },
       .on_write = dr_write},
      {.offset = kSr1,
       .name = "SR1",
       .write_zero_clears = kSr1WriteZeroClears,
       .on_read = [this](std::uint32_t stored) { return sr1_read(stored); }},
      {.offset = kSr2,
       .name = "SR2",
       .on_read = [this](std::uint32_t stored) { return sr2_read(stored); }},
      {.offset = kCcr, .name = "CCR", .writable = 0xCFFF, .on_write = config("CCR")},
      {.offset = kTrise,
       .name = "TRISE",
       .reset = 0x0002,
       .writable = 0x003F,
       .on_write = config("TRISE")},
      {.offset = kFltr, .name = "FLTR", .writable = 0x001F, .on_write = config("FLTR")},
  };
}

// SR1's read arms the SB and ADDR clearing sequences, the same way each time; SR2's read
// disarms ADDR, and clears ADDR when it is set (not repeatable then). DR's read consumes a byte.
bool I2c::read_repeatable(std::uint32_t offset) const {
  switch (offset & ~3U) {
    case kSr1:
      return true;
    case kSr2:
      return !regs_.bits_set(kSr1, kAddr);
    default:
      return regs_.plain_read(offset);
  }
}

void I2c::attach(I2cDevice& device) {
  devices_.push_back(&device);
}

void I2c::set_bus_busy(bool on) {
  bus_busy_ = on;
  if (!on) {
    advance();
  }
}

void I2c::add_transaction_listener(std::function<void(const Transaction&)> listener) {
  listeners_.push_back(std::move(listener));
}

// ---- register side effects ----

void I2c::cr1_written(std::uint32_t before, std::uint32_t after) {
  if ((after & kSwrst) != 0) {
    reset_state();
    regs_.reset();
    regs_.set(kCr1, kSwrst);
    return;
  }
  if ((after & kPe) == 0) {
    if ((before & kPe) != 0) {
      if (phase_ != Phase::Idle) {
        report(
            "PE cleared during a transfer; end the transfer with a stop condition before "
            "disabling the peripheral.");
      }
      reset_state();
    }
    regs_.clear_bits(kCr1, kCr1ClearedWhileDisabled);
    return;
  }
  const std::uint32_t requested = after & ~before & (kStart | kStop);
  if (requested != 0 && phase_ == Phase::Byte && transfer_.transmitter && transfer_.dr_full) {
    report(std::string((requested & kStop) != 0 ? "STOP" : "START") +
           " requested while a byte is being sent and the next one waits in DR, which will "
           "not be sent; wait for BTF before requesting it.");
  }
  advance();
}

void I2c::reconfigured(std::string_view what, bool changed) {
  if (changed && regs_.bits_set(kCr1, kPe)) {
    report(std::string(what) +
           " changed while PE = 1; configure the clock settings with the peripheral disabled.");
  }
}

std::uint32_t I2c::sr1_read(std::uint32_t stored) {
  if ((stored & kSb) != 0) {
    armed_.sb = true;
  }
  armed_.addr = true;
  return stored;
}

std::uint32_t I2c::sr2_read(std::uint32_t stored) {
  const std::uint32_t value = stored | (lines_held_low() ? kBusy : 0U);
  const bool clears_addr = armed_.addr && regs_.bits_set(kSr1, kAddr);
  armed_.addr = false;
  if (clears_addr) {
    regs_.clear_bits(kSr1, kAddr);
    advance();
  }
  return value;
}

std::uint32_t I2c::dr_read(std::uint32_t stored) {
  if (!regs_.bits_set(kSr1, kRxne)) {
    report("DR read while RXNE is clear; wait for RXNE before reading a received byte.");
    return stored;
  }
  take_received();
  return stored;
}

// RxNE clears by a read or a write of DR: the byte in DR is taken, and one that waited in the
// shift register (BTF) moves up, so reception resumes.
void I2c::take_received() {
  if (shift_full_) {
    shift_full_ = false;
    regs_.set(kDr, shift_);
    regs_.clear_bits(kSr1, kBtf);
    advance();
  } else {
    regs_.clear_bits(kSr1, kRxne);
  }
}

void I2c::dr_written(std::uint32_t before, std::uint32_t after) {
  const bool received = regs_.bits_set(kSr1, kRxne);
  if (received) {
    regs_.set(kDr, before);
    take_received();
  }
  const std::uint32_t sr1 = regs_.get(kSr1);
  if ((sr1 & kSb) != 0) {
    if (!armed_.sb) {
      regs_.set(kDr, before);
      report(
          "DR written while SB is set without a read of SR1 first; the address byte is not "
          "sent: read SR1, then write the address.");
      return;
    }
    armed_.sb = false;
    regs_.clear_bits(kSr1, kSb);
    shift_ = static_cast<std::uint8_t>(after);
    phase_ = Phase::Byte;
    note_byte(shift_);
    schedule_step(kBitsPerByte * scl_period(), &I2c::address_done);
    return;
  }
  if (phase_ != Phase::Idle && transfer_.transmitter && (sr1 & kTxe) != 0) {
    regs_.clear_bits(kSr1, kTxe | kBtf);
    transfer_.dr_full = true;
    advance();
    return;
  }
  if (received) {
    return;  // the write took the received byte, as a read would
  }
  regs_.set(kDr, before);
  report(
      "DR written while neither SB nor TXE is set; the byte is ignored: write the address "
      "after SB, data only while TXE is set.");
}

// ---- the master's state machine ----

void I2c::advance() {
  if (event_ || !regs_.bits_set(kCr1, kPe)) {
    return;
  }
  if (phase_ == Phase::Idle) {
    if (regs_.bits_set(kCr1, kStart)) {
      try_start();
    }
    return;
  }
  if (phase_ != Phase::AddressWait && phase_ != Phase::Held) {
    return;
  }
  if (regs_.bits_set(kSr1, kAddr)) {
    return;  // SCL stretched until software clears ADDR
  }
  const bool stop = regs_.bits_set(kCr1, kStop);
  const bool start = regs_.bits_set(kCr1, kStart);
  const bool byte_ready =
      phase_ == Phase::Held && !transfer_.nacked &&
      (transfer_.transmitter ? transfer_.dr_full : transfer_.selected != nullptr && !shift_full_);
  if (!stop && !start && !byte_ready) {
    return;
  }
  if (lines_held_low()) {
    // A stretching device gives no notice when it lets go: look again every SCL period. A bus
    // held busy from outside is looked at again when set_bus_busy(false) releases it.
    if (!bus_busy_) {
      schedule_step(scl_period(), &I2c::advance);
    }
    return;
  }
  if (stop || start) {
    begin_condition(stop);
  } else {
    begin_byte();
  }
}

void I2c::try_start() {
  if (!pins_ready()) {
    if (!reported_.pins) {
      const PinConnection& scl = pins_[0];
      const PinConnection& sda = pins_[1];
      report("START requested but SCL (" + pin_name(scl) + ") and SDA (" + pin_name(sda) +
             ") are not both alternate function " + std::to_string(scl.alternate) +
             ", open drain, with " + std::string(scl.port.name()) +
             " clocked; no start condition is generated: configure the pins first.");
      reported_.pins = true;
    }
    return;
  }
  if (lines_held_low()) {
    if (!bus_busy_) {
      schedule_step(scl_period(), &I2c::advance);
    }
    return;
  }
  if (timeline_.now() < bus_free_at_) {
    schedule_step(bus_free_at_ - timeline_.now(), &I2c::advance);
    return;
  }
  reported_.pins = false;
  check_configuration();
  set_flag(kSr2, kBusy, true);
  transaction_ = Transaction{timeline_.time_ps(), "S"};
  phase_ = Phase::Condition;
  schedule_step(scl_period() / 2, &I2c::start_done);
}

void I2c::begin_condition(bool stop) {
  transfer_.dr_full = false;  // a byte still in DR is not sent
  if (!transfer_.transmitter && transfer_.received_any && !transfer_.master_nacked) {
    report(std::string(stop ? "Stop" : "Repeated start") +
           " generated after a received byte that was acknowledged; clear ACK so that the last "
           "byte is answered with NA.");
  }
  phase_ = Phase::Condition;
  if (stop) {
    schedule_step(scl_period(), &I2c::stop_done);
  } else {
    schedule_step(scl_period(), &I2c::restart_done);
  }
}

void I2c::begin_byte() {
  phase_ = Phase::Byte;
  if (transfer_.transmitter) {
    shift_ = static_cast<std::uint8_t>(regs_.get(kDr));
    transfer_.dr_full = false;
    regs_.set_bits(kSr1, kTxe);
    note_byte(shift_);
    schedule_step(kBitsPerByte * scl_period(), &I2c::write_done);
    return;
  }
  if (transfer_.master_nacked) {
    report(
        "The master clocked another byte after answering NA; request STOP or START before a "
        "not-acknowledged byte completes.");
  }
  // After an NA the device no longer drives SDA: the master reads the pulled-up line.
  shift_ = transfer_.master_nacked ? 0xFF : transfer_.selected->read();
  note_byte(shift_);
  schedule_step(kBitsPerByte * scl_period(), &I2c::read_done);
}

void I2c::start_done() {
  set_flag(kSr2, kMsl, true);
  await_address();
}

void I2c::restart_done() {
  regs_.clear_bits(kSr1, kTxe | kBtf);
  set_flag(kSr2, kTra, false);
  note(" Sr");
  await_address();
}

void I2c::await_address() {
  regs_.clear_bits(kCr1, kStart);
  regs_.set_bits(kSr1, kSb);
  armed_.sb = false;
  transfer_ = {};
  phase_ = Phase::AddressWait;
  for (I2cDevice* device : devices_) {
    device->start();
  }
  advance();
}

void I2c::address_done() {
  const bool reading = (shift_ & 1U) != 0;
  const std::uint8_t address = shift_ >> 1;
  for (I2cDevice* device : devices_) {
    if (device->address() == address && device->select(reading) && transfer_.selected == nullptr) {
      transfer_.selected = device;
    }
  }
  phase_ = Phase::Held;
  if (transfer_.selected != nullptr) {
    note(" A");
    transfer_.transmitter = !reading;
    next_ack_ = regs_.bits_set(kCr1, kAck);
    set_flag(kSr2, kTra, transfer_.transmitter);
    regs_.set_bits(kSr1, transfer_.transmitter ? kAddr | kTxe : kAddr);
  } else {
    note(" NA");
    transfer_.nacked = true;
    regs_.set_bits(kSr1, kAf);
  }
  advance();
}

void I2c::write_done() {
  const bool ack = transfer_.selected->write(shift_);
  note(ack ? " A" : " NA");
  phase_ = Phase::Held;
  if (!ack) {
    transfer_.nacked = true;
    regs_.set_bits(kSr1, kAf);
  } else if (!transfer_.dr_full) {
    regs_.set_bits(kSr1, kBtf);
  }
  advance();
}

void I2c::read_done() {
  const bool ack_now = regs_.bits_set(kCr1, kAck);
  const bool ack = regs_.bits_set(kCr1, kPos) ? next_ack_ : ack_now;
  next_ack_ = ack_now;
  note(ack ? " A" : " NA");
  if (!transfer_.master_nacked) {
    transfer_.selected->master_acknowledged(ack);
  }
  transfer_.master_nacked = transfer_.master_nacked || !ack;
  transfer_.received_any = true;
  phase_ = Phase::Held;
  if (regs_.bits_set(kSr1, kRxne)) {
    shift_full_ = true;
    regs_.set_bits(kSr1, kBtf);
  } else {
    regs_.set(kDr, shift_);
    regs_.set_bits(kSr1, kRxne);
  }
  advance();
}

void I2c::stop_done() {
  regs_.clear_bits(kCr1, kStop);
  regs_.clear_bits(kSr1, kSb | kTxe | (transfer_.transmitter ? kBtf : 0U));
  regs_.clear_bits(kSr2, kMsl | kBusy | kTra);
  note(" P");
  for (I2cDevice* device : devices_) {
    device->stop();
  }
  phase_ = Phase::Idle;
  transfer_ = {};
  bus_free_at_ = timeline_.now() + scl_period() / 2;
  end_transaction();
  advance();
}

// PE = 0 or SWRST: every flag and the state machine back to reset; a transfer in progress is cut
// off where it was (the lines are released, which the devices see as a stop).
void I2c::reset() {
  reset_state();
  regs_.reset();
  next_ack_ = false;
  shift_ = 0;
  reported_ = {};
}

void I2c::reset_state() {
  if (event_) {
    timeline_.cancel(*event_);
  }
  event_.reset();
  if (phase_ != Phase::Idle) {
    for (I2cDevice* device : devices_) {
      device->stop();
    }
  }
  end_transaction();
  phase_ = Phase::Idle;
  transfer_ = {};
  shift_full_ = false;
  armed_ = {};
  regs_.set(kSr1, 0);
  regs_.set(kSr2, 0);
}

void I2c::end_transaction() {
  if (!transaction_) {
    return;
  }
  const Transaction done = std::move(*transaction_);
  transaction_.reset();
  for (const auto& listener : listeners_) {
    listener(done);
  }
}

// ---- helpers ----

bool I2c::pins_ready() const {
  return std::all_of(pins_.begin(), pins_.end(), [this](const PinConnection& pin) {
    return clocks_.clock_enabled(pin.port_gate) &&
           pin.port.mode(pin.pin) == Gpio::Mode::Alternate && pin.port.open_drain(pin.pin) &&
           pin.port.alternate(pin.pin) == pin.alternate;
  });
}

bool I2c::lines_held_low() const {
  return bus_busy_ || std::any_of(devices_.begin(), devices_.end(), [](const I2cDevice* device) {
           return device->stretching_clock();
         });
}

void I2c::check_configuration() {
  const std::uint32_t freq = regs_.get(kCr2) & kFreqMask;
  const std::uint32_t ccr = regs_.get(kCcr);
  const std::uint32_t pclk1 = clocks_.pclk1_hz();
  const auto config = std::make_tuple(freq, ccr, pclk1);
  if (reported_.config == config) {
    return;
  }
  reported_.config = config;
  if (freq * 1'000'000U != pclk1) {
    report("CR2.FREQ is " + std::to_string(freq) + " MHz but the APB1 clock is " +
           std::to_string(pclk1 / 1'000'000U) + "." + std::to_string(pclk1 / 100'000U % 10U) +
           " MHz; set FREQ to the APB1 clock in MHz.");
  }
  const bool fast = (ccr & kCcrFast) != 0;
  const std::uint32_t minimum = fast ? 1U : 4U;
  if ((ccr & kCcrValue) < minimum) {
    report("CCR is " + std::to_string(ccr & kCcrValue) + ", below the minimum of " +
           std::to_string(minimum) + " in " + (fast ? "fast" : "standard") +
           " mode; set it from the APB1 clock and the bus speed.");
  }
}

Cycles I2c::scl_period() const {
  const std::uint32_t ccr = regs_.get(kCcr);
  const bool fast = (ccr & kCcrFast) != 0;
  // Below its minimum (reported at the start) the divider runs at the minimum.
  const Cycles divider = std::max<Cycles>(ccr & kCcrValue, fast ? 1U : 4U);
  const Cycles pclk_cycles = (fast ? ((ccr & kCcrDuty) != 0 ? 25U : 3U) : 2U) * divider;
  return pclk_cycles * clocks_.core_cycles_per_pclk1();
}

void I2c::schedule_step(Cycles delay, void (I2c::*step)()) {
  event_ = timeline_.schedule_in(delay, [this, step] {
    event_.reset();
    (this->*step)();
  });
}

void I2c::note(std::string_view text) {
  if (transaction_) {
    transaction_->notation += text;
  }
}

void I2c::note_byte(std::uint8_t byte) {
  char text[4];
  std::snprintf(text, sizeof text, " %02X", byte);
  note(text);
}

void I2c::set_flag(std::uint32_t offset, std::uint32_t mask, bool on) {
  if (on) {
    regs_.set_bits(offset, mask);
  } else {
    regs_.clear_bits(offset, mask);
  }
}

}  // namespace quarvel::sim
