// The three-axis accelerometer at 7-bit address 0x6A, as a device on the I2C bus.
//
// Registers (all bytes the master sends are acknowledged):
//   0x0F  identity, read-only: 0x22, or the value given to set_identity()
//   0x10  configuration, read/write, 0x00 after power-up
//   0x28..0x2D  X, Y, Z outputs, low byte first, two's complement, read-only
//   any other register reads 0 and ignores writes.
// The first byte after the write address sets the register pointer; each data byte read or
// written after it moves the pointer on by one (wrapping from 0xFF to 0x00), so multi-byte
// transfers read consecutive registers. The pointer survives a repeated start and a stop.
//
// Update modes:
//   Odr     the outputs hold sample k = floor(t * odr_hz) of the source, taken at time
//           k / odr_hz: they are renewed at the output data rate in virtual time, also between
//           two reads of one sample, as on a sensor with no block-data update.
//   OnRead  sample 0 is in the outputs from the start and each read of register 0x2D loads the
//           next one (taken at that moment), so the firmware's n-th sample is the source's n-th:
//           a recording maps one line to one firmware sample.
#ifndef QUARVEL_SIM_DEVICES_ACCELEROMETER_H
#define QUARVEL_SIM_DEVICES_ACCELEROMETER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/timeline.h"
#include "devices/i2c_device.h"
#include "devices/sample_source.h"

namespace quarvel::sim {

class Accelerometer final : public I2cDevice {
 public:
  static constexpr std::uint8_t kAddress = 0x6A;
  static constexpr std::uint8_t kIdentityRegister = 0x0F;
  static constexpr std::uint8_t kDefaultIdentity = 0x22;
  static constexpr std::uint8_t kConfigurationRegister = 0x10;
  static constexpr std::uint8_t kOutputFirst = 0x28;  // X low byte
  static constexpr std::uint8_t kOutputLast = 0x2D;   // Z high byte: completes a sample

  // Output data rates the model takes: from one sample in about 17 minutes to a million a
  // second, far above the firmware's sampling of about 270 Hz, so the sample index stays exact
  // over the virtual clock's whole range.
  static constexpr double kLowestOdrHz = 0.001;
  static constexpr double kHighestOdrHz = 1e6;

  struct UpdateMode {
    enum class Kind { Odr, OnRead } kind;
    double odr_hz;  // Odr only: kLowestOdrHz to kHighestOdrHz
  };

  // Throws std::invalid_argument for an Odr mode whose rate is outside that range.
  Accelerometer(Timeline& timeline, std::unique_ptr<SampleSource> source, UpdateMode mode);

  void set_identity(std::uint8_t value) { identity_ = value; }
  std::uint8_t configuration() const { return configuration_; }
  // Reads of register 0x2D so far.
  std::uint64_t samples_read() const { return samples_read_; }
  // Called after each read of register 0x2D with samples_read(), the count including that read.
  void add_sample_listener(std::function<void(std::uint64_t count)> listener);

  std::uint8_t address() const override { return kAddress; }
  void start() override;
  bool select(bool read) override;
  bool write(std::uint8_t byte) override;
  std::uint8_t read() override;
  void master_acknowledged(bool /*ack*/) override {}
  void stop() override;

 private:
  const Sample& current_sample();
  std::uint8_t register_value(std::uint8_t reg);

  const Timeline& timeline_;
  std::unique_ptr<SampleSource> source_;
  UpdateMode mode_;
  std::uint8_t identity_ = kDefaultIdentity;
  std::uint8_t configuration_ = 0;
  std::uint8_t pointer_ = 0;
  bool expecting_pointer_ = false;
  std::uint64_t samples_read_ = 0;
  std::uint64_t sample_index_ = 0;  // index of `sample_` in the source
  Sample sample_{};
  std::vector<std::function<void(std::uint64_t)>> sample_listeners_;
};

// "odr:HZ" (e.g. odr:1000) or "on-read", as given to --sensor-update. On failure: nullopt and
// `error` set to one sentence naming the bad text and the accepted forms.
std::optional<Accelerometer::UpdateMode> parse_update_mode(std::string_view text,
                                                           std::string& error);

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_DEVICES_ACCELEROMETER_H
