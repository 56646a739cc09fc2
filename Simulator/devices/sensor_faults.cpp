#include "devices/sensor_faults.h"

namespace quarvel::sim {

void FaultyDevice::set_clock_stretch(bool on) {
  clock_stretch_ = on;
  if (!on) {
    stretching_ = false;
  }
}

bool FaultyDevice::select(bool read) {
  if (!answering()) {
    return false;
  }
  const bool ack = inner_.select(read);
  if (ack && clock_stretch_) {
    stretching_ = true;
  }
  register_byte_next_ = ack && !read;
  return ack;
}

bool FaultyDevice::write(std::uint8_t byte) {
  if (!answering()) {
    return false;
  }
  const bool register_byte = register_byte_next_;
  register_byte_next_ = false;
  if (register_byte ? register_nack_ : value_nack_) {
    return false;
  }
  return inner_.write(byte);
}

std::uint8_t FaultyDevice::read() {
  return answering() ? inner_.read() : 0xFF;
}

void FaultyDevice::master_acknowledged(bool ack) {
  if (answering()) {
    inner_.master_acknowledged(ack);
  }
}

}  // namespace quarvel::sim
