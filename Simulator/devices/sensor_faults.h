// A device on the bus with faults switched on and off by the board while it runs. It passes
// everything to the device it wraps except what a fault changes. (A wrong identity is not a
// bus fault: the board calls Accelerometer::set_identity for it.)
#ifndef QUARVEL_SIM_DEVICES_SENSOR_FAULTS_H
#define QUARVEL_SIM_DEVICES_SENSOR_FAULTS_H

#include <cstdint>

#include "devices/i2c_device.h"

namespace quarvel::sim {

class FaultyDevice final : public I2cDevice {
 public:
  explicit FaultyDevice(I2cDevice& inner) : inner_(inner) {}

  // Not on the bus: its address is not acknowledged.
  void set_absent(bool on) { absent_ = on; }
  // Stops answering: no acknowledge at all, neither its address nor any byte written to it;
  // bytes read from it are the released data line (0xFF).
  void set_silent(bool on) { silent_ = on; }
  // The register byte (the first byte after the write address) is not acknowledged.
  void set_register_nack(bool on) { register_nack_ = on; }
  // Written values (bytes after the register byte) are not acknowledged.
  void set_value_nack(bool on) { value_nack_ = on; }
  // Once addressed while this is on, the device holds SCL low until it is switched off.
  void set_clock_stretch(bool on);

  std::uint8_t address() const override { return inner_.address(); }
  void start() override { inner_.start(); }
  bool select(bool read) override;
  bool write(std::uint8_t byte) override;
  std::uint8_t read() override;
  void master_acknowledged(bool ack) override;
  void stop() override { inner_.stop(); }
  bool stretching_clock() const override { return stretching_ || inner_.stretching_clock(); }

 private:
  bool answering() const { return !absent_ && !silent_; }

  I2cDevice& inner_;
  bool absent_ = false;
  bool silent_ = false;
  bool register_nack_ = false;
  bool value_nack_ = false;
  bool clock_stretch_ = false;
  bool stretching_ = false;
  bool register_byte_next_ = false;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_DEVICES_SENSOR_FAULTS_H
