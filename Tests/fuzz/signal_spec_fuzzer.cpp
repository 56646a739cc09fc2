// The signal generator's settings as given to --sensor-signal. Settings that are accepted must
// generate: samples before and after the switch, at the first and at a late index, are computed
// (rounded and clamped to the sensor's counts) without undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "devices/signal_spec.h"
#include "finding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  auto settings = quarvel::sim::parse_signal_spec(quarvel::fuzz::as_text(data, size), error);
  if (!settings) {
    quarvel::fuzz::require_sentence(error);
    return 0;
  }
  const quarvel::sim::Picoseconds switch_at = settings->switch_at.value_or(0);
  quarvel::sim::SignalGenerator generator(std::move(*settings));
  for (const quarvel::sim::Picoseconds t : {quarvel::sim::Picoseconds{0}, switch_at}) {
    generator.sample_at(t, 0);
    generator.sample_at(t + quarvel::sim::kPicosPerSecond, 1'000'000);
  }
  return 0;
}
