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
    if (echo_ != nullptr) {
      *echo_ << "quarvel-board: firmware error at " << errors_.back().at / kPicosPerMicro
             << " us: " << source << ": " << errors_.back().message << '\n';
    }
  }
  const std::vector<FirmwareError>& errors() const { return errors_; }
  // Where reports are also written as they happen (stderr in the CLI); nullptr for none.
  void set_echo(std::ostream* echo) { echo_ = echo; }

 private:
  const Timeline& timeline_;
  std::vector<FirmwareError> errors_;
  std::ostream* echo_ = nullptr;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_DIAGNOSTICS_H
