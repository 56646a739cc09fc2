// Firmware errors the board detects: accesses that real silicon would punish or that the
// reference manual forbids (reserved registers, wrong flag-clearing sequences, too few flash
// wait states for the clock, ...). The board is strict: it reports instead of tolerating.
#ifndef QUARVEL_SIM_CORE_DIAGNOSTICS_H
#define QUARVEL_SIM_CORE_DIAGNOSTICS_H

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/timeline.h"

namespace quarvel::sim {

struct FirmwareError {
  Picoseconds at;
  std::string source;   // peripheral or core part, e.g. "I2C1", "FLASH", "core"
  std::string message;  // one sentence
};

class Diagnostics {
 public:
  explicit Diagnostics(const Timeline& timeline) : timeline_(timeline) {}

  void report(std::string_view source, std::string message) {
    errors_.push_back({timeline_.time_ps(), std::string(source), std::move(message)});
    if (echo_ != nullptr && errors_.size() > echo_after_) {
      *echo_ << "quarvel-board: firmware error at " << errors_.back().at / kPicosPerMicro
             << " us: " << source << ": " << errors_.back().message << '\n';
    }
  }
  const std::vector<FirmwareError>& errors() const { return errors_; }
  // Where reports are also written as they happen (stderr in the CLI); nullptr for none. The
  // first `already_shown` reports are not written (a run repeated from its start).
  void set_echo(std::ostream* echo, std::size_t already_shown = 0) {
    echo_ = echo;
    echo_after_ = already_shown;
  }

 private:
  const Timeline& timeline_;
  std::vector<FirmwareError> errors_;
  std::ostream* echo_ = nullptr;
  std::size_t echo_after_ = 0;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_DIAGNOSTICS_H
