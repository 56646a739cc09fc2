// The fault plan's parsers on the same text: a --fault argument, a virtual time (as --seconds and
// --press-button take it) and a byte value (as wrong-id= and --who-am-i take it).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "board/fault_plan.h"
#include "finding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quarvel::fuzz::require;
  const std::string_view text = quarvel::fuzz::as_text(data, size);

  std::string error;
  if (const auto fault = quarvel::sim::parse_fault(text, error)) {
    require(!quarvel::sim::fault_kind_name(fault->kind).empty(), "an accepted fault has a name");
  } else {
    quarvel::fuzz::require_sentence(error);
  }

  bool past_clock_end = false;
  if (quarvel::sim::parse_virtual_time(text, past_clock_end)) {
    require(!past_clock_end, "a time that is read is not past the clock's end");
  }

  quarvel::sim::parse_byte_value(text);
  return 0;
}
