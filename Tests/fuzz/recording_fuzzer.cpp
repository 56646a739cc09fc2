// A replayed recording's text (the CSV of --sensor-replay), parsed in memory. A recording that is
// accepted must replay: every sample index gives a sample, looping after the last.
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/sample_source.h"
#include "finding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quarvel::fuzz::require;
  std::string error;
  auto recording =
      quarvel::sim::Recording::parse(quarvel::fuzz::as_text(data, size), "fuzz.csv", error);
  if (!recording) {
    quarvel::fuzz::require_sentence(error);
    return 0;
  }
  require(recording->size() > 0, "an accepted recording holds samples");
  const std::size_t count = recording->size();
  require(recording->sample_at(0, count) == recording->sample_at(0, 0),
          "a recording loops after its last sample");
  recording->sample_at(0, count - 1);
  return 0;
}
