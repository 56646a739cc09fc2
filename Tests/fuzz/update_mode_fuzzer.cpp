// The sensor's update mode as given to --sensor-update. An accepted output data rate lies in the
// range the accelerometer is documented to take.
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/accelerometer.h"
#include "finding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Accelerometer = quarvel::sim::Accelerometer;
  std::string error;
  const auto mode = quarvel::sim::parse_update_mode(quarvel::fuzz::as_text(data, size), error);
  if (!mode) {
    quarvel::fuzz::require_sentence(error);
    return 0;
  }
  if (mode->kind == Accelerometer::UpdateMode::Kind::Odr) {
    quarvel::fuzz::require(
        mode->odr_hz >= Accelerometer::kLowestOdrHz && mode->odr_hz <= Accelerometer::kHighestOdrHz,
        "an accepted output data rate is in the accelerometer's range");
  }
  return 0;
}
