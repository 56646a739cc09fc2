// I2C1, the STM32F401's I2C peripheral (the version with SR1/SR2), as bus master on the board's
// one I2C bus; its slot and pins (SCL PB8, SDA PB9) are in the board description.
//
// Flags follow the reference manual's bit descriptions: SB is cleared by a read of SR1 that
// sees it followed by a write of DR; ADDR by a read of SR1 followed by a read of SR2; BTF and
// RXNE by a DR access that moves the data on; TXE by a DR write; AF/BERR/ARLO/OVR/TIMEOUT/... are
// rc_w0; START and STOP are cleared when their condition has been generated; PE = 0 and SWRST
// reset the state machine at once (a transfer in progress is cut off). As the only master on the
// bus the model never sets ARLO, BERR, OVR, PECERR, TIMEOUT or SMBALERT, and slave mode is not
// modelled. No device here answers a 10-bit header, so ADD10 never sets.
//
// Timing, from CCR and the APB1 clock: SCL period T = 2 * CCR APB1 cycles in standard mode,
// 3 * CCR (DUTY 0) or 25 * CCR (DUTY 1) in fast mode (100 kHz: T = 10 us). A byte with its
// acknowledge takes 9 T. A start condition sets SB T/2 after SDA falls (the hold time); a
// repeated start takes T (SCL low half, set-up half); a stop takes T; a new start waits T/2 of
// bus-free time after a stop. BUSY is set from the start condition to the end of the stop,
// and while a line is held low. TRISE and FLTR are stored but do not change the timing.
//
// The master stretches SCL (nothing moves on the bus) while ADDR is set, while a received byte
// waits behind a full DR (BTF), while the transmitter has no byte in DR (BTF), and after a byte
// or address that was not acknowledged, until software requests a stop or repeated start. A
// master receiver clocks the next byte as soon as one completes, unless a stop or repeated start
// is requested. A STOP or START request is carried out after the byte in flight (after ADDR is
// cleared, if it is set), else at once. The acknowledge of a received byte is ACK at the moment
// the byte completes (POS = 0), or with POS = 1 ACK as it was when the previous byte (or the
// address) completed: ACK then controls the next byte.
//
// Interrupt requests: output 0 (event) while ITEVTEN and one of SB, ADDR, ADD10, STOPF, BTF, or
// TXE or RXNE with ITBUFEN; output 1 (error) while ITERREN and one of the error flags.
//
// Strict: the board reports what silicon punishes: SCL/SDA not in their alternate function,
// open drain, with the port clocked (then no start condition is generated), FREQ not matching
// the APB1 clock, CCR below its minimum, FREQ/CCR/TRISE/FLTR changed while PE = 1, PE cleared
// during a transfer, DR written when neither SB (after an SR1 read) nor TXE allows it, DR read
// with RXNE clear, STOP or START requested while a byte is sent and the next waits in DR, a
// stop or repeated start after a received byte that was acknowledged, and a byte clocked after
// the master answered NA. (A byte left in DR after a not-acknowledge or a time-out is dropped
// without a report: ending the transfer then is the manual's sequence.)
#ifndef QUARVEL_SIM_PERIPHERALS_I2C_H
#define QUARVEL_SIM_PERIPHERALS_I2C_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/clock_tree.h"
#include "core/diagnostics.h"
#include "core/peripheral.h"
#include "core/register_file.h"
#include "core/timeline.h"
#include "devices/i2c_device.h"
#include "peripherals/gpio.h"

namespace quarvel::sim {

class I2c final : public RegisterPeripheral {
 public:
  I2c(std::string_view name, Timeline& timeline, Diagnostics& diagnostics, const ClockTree& clocks,
      PinConnection scl, PinConnection sda);
  I2c(const I2c&) = delete;
  I2c& operator=(const I2c&) = delete;

  std::string_view name() const override { return regs_.peripheral(); }
  bool read_repeatable(std::uint32_t offset) const override;

  void attach(I2cDevice& device);  // not owned; must outlive the model
  // Back to the reset state: a transfer in progress is cut off; the devices stay attached.
  void reset() override;
  InterruptRequests* interrupt_requests() override { return &requests_; }
  // A bus line held low from outside: BUSY stays set and no start condition can be generated.
  void set_bus_busy(bool on);

  // One transaction from its start condition to its stop, in bus notation, e.g.
  // "S D4 A 0F A Sr D5 A 22 NA P", stamped with the virtual time its start condition began.
  // A transaction cut short by PE = 0 or SWRST is passed on as far as it got (without "P").
  struct Transaction {
    Picoseconds start;
    std::string notation;
  };
  void add_transaction_listener(std::function<void(const Transaction&)> listener);

 private:
  enum class Phase {
    Idle,         // not master
    Condition,    // generating a start, repeated start or stop condition
    AddressWait,  // SB set: waiting for the address byte in DR
    Byte,         // shifting an address or data byte
    Held,         // master holds SCL low between bytes
  };

  std::vector<RegisterSpec> registers();
  // Register side effects.
  void cr1_written(std::uint32_t before, std::uint32_t after);
  void reconfigured(std::string_view what, bool changed);
  std::uint32_t sr1_read(std::uint32_t stored);
  std::uint32_t sr2_read(std::uint32_t stored);
  std::uint32_t dr_read(std::uint32_t stored);
  void take_received();
  void dr_written(std::uint32_t before, std::uint32_t after);

  // The master's state machine: advance() starts whatever the master can do next.
  void advance();
  void try_start();
  void begin_condition(bool stop);
  void begin_byte();
  void start_done();
  void restart_done();
  void await_address();
  void address_done();
  void write_done();
  void read_done();
  void stop_done();
  void reset_state();
  void end_transaction();

  void update_requests();
  bool pins_ready() const;
  bool lines_held_low() const;
  void check_configuration();
  Cycles scl_period() const;
  void schedule_step(Cycles delay, void (I2c::*step)());
  void note(std::string_view text);
  void note_byte(std::uint8_t byte);
  void set_flag(std::uint32_t offset, std::uint32_t mask, bool on);
  void report(std::string message) { diagnostics_.report(name(), std::move(message)); }

  Timeline& timeline_;
  Diagnostics& diagnostics_;
  const ClockTree& clocks_;
  std::array<PinConnection, 2> pins_;  // SCL, SDA
  RegisterFile regs_;
  std::vector<I2cDevice*> devices_;
  std::vector<std::function<void(const Transaction&)>> listeners_;

  // The transfer since the last (repeated) start; none after a stop or a reset.
  struct Transfer {
    I2cDevice* selected = nullptr;  // device that acknowledged the address
    bool transmitter = false;
    bool nacked = false;         // the slave did not acknowledge: held until stop/restart
    bool dr_full = false;        // transmitter: DR holds a byte not yet shifted out
    bool master_nacked = false;  // receiver: the master answered NA
    bool received_any = false;
  };
  // Clearing sequences: SR1 read seen (with SB set / at all) since the last DR write / SR2 read.
  struct Armed {
    bool sb = false;
    bool addr = false;
  };
  // Problems reported once: for each configuration that has them (FREQ, CCR, PCLK1), and for
  // the pins until a start condition is generated.
  struct Reported {
    std::optional<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> config;
    bool pins = false;
  };

  Phase phase_ = Phase::Idle;
  std::optional<Timeline::EventId> event_;  // the one timed step in flight, or a wait
  Cycles bus_free_at_ = 0;                  // earliest start after the last stop
  bool bus_busy_ = false;
  Armed armed_;
  Transfer transfer_;
  bool shift_full_ = false;  // receiver: a received byte waits behind a full DR
  bool next_ack_ = false;    // POS = 1: the acknowledge decided for the next received byte
  std::uint8_t shift_ = 0;
  std::optional<Transaction> transaction_;
  Reported reported_;
  InterruptRequests requests_{2};  // event, error
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_PERIPHERALS_I2C_H
