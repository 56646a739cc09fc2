// A device on the board's I2C bus, seen from the bus: the I2C master model drives these calls
// in bus order. Faults wrap a device (a decorator implementing the same interface) or the bus.
#ifndef QUARVEL_SIM_DEVICES_I2C_DEVICE_H
#define QUARVEL_SIM_DEVICES_I2C_DEVICE_H

#include <cstdint>

namespace quarvel::sim {

class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  virtual std::uint8_t address() const = 0;        // 7-bit address
  virtual void start() = 0;                        // start or repeated start seen on the bus
  virtual bool select(bool read) = 0;              // own address matched; true = acknowledge
  virtual bool write(std::uint8_t byte) = 0;       // byte from the master; true = acknowledge
  virtual std::uint8_t read() = 0;                 // next byte to the master
  virtual void master_acknowledged(bool ack) = 0;  // master's A/NA after a byte read
  virtual void stop() = 0;
  // True while the device holds SCL low (clock stretching): the transfer cannot progress.
  virtual bool stretching_clock() const { return false; }
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_DEVICES_I2C_DEVICE_H
