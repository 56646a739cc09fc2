// Faults injected into a run, each from a start given in virtual time or in sensor samples.
// Command-line form: KIND[=VALUE][@WHEN[+DURATION]], e.g.
//   sensor-absent            from the start
//   sensor-silent@sample:300 from the 300th sample read (reads of register 0x2D) on
//   wrong-id=0x0a            identity register answers 0x0a
//   bus-busy@2.5s            a bus line held low from 2.5 s of virtual time
//   uart-stall@1s+50ms       transmitter stalled from 1 s for 50 ms
// WHEN is NUMBER with unit s, ms or us, or sample:K. DURATION is NUMBER with unit; without
// it a fault lasts for the rest of the run.
#ifndef QUARVEL_SIM_BOARD_FAULT_PLAN_H
#define QUARVEL_SIM_BOARD_FAULT_PLAN_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/timeline.h"

namespace quarvel::sim {

enum class FaultKind {
  SensorAbsent,   // "sensor-absent": the address byte is not acknowledged
  RegisterNack,   // "nack-register": the register byte is not acknowledged
  ValueNack,      // "nack-value": a written value is not acknowledged
  WrongIdentity,  // "wrong-id=0xNN": the identity register answers VALUE
  BusBusy,        // "bus-busy": a line held low, BUSY never clears
  ClockStretch,   // "clock-stretch": the sensor holds SCL low for ever after its address
  SensorSilent,   // "sensor-silent": the sensor stops answering (no acknowledge at all)
  UartStall,      // "uart-stall": the transmitter stops shifting bits
  HsiNeverReady,  // "hsi-never-ready": HSIRDY never sets after HSI is (re)enabled
  PllNeverReady,  // "pll-never-ready": PLLRDY never sets
};

struct FaultStart {
  enum class Unit { Time, Sample };
  Unit unit = Unit::Time;
  std::uint64_t value = 0;  // picoseconds of virtual time, or index of the first sample
};

struct Fault {
  FaultKind kind;
  FaultStart start;
  std::optional<Picoseconds> duration;  // none: until the end of the run
  std::uint32_t value = 0;              // wrong-id: the identity byte
};

// Parses one --fault argument. On failure returns nullopt and sets `error` to one sentence
// that names the bad part and the accepted forms.
std::optional<Fault> parse_fault(std::string_view text, std::string& error);
std::string_view fault_kind_name(FaultKind kind);

// The number formats of fault specs, shared with the other options that take them.
// NUMBER with unit s, ms or us ("2.5s", "300ms", "40us") as exact picoseconds. On nullopt,
// `past_clock_end` tells a well-formed time beyond the virtual clock's end from bad text.
std::optional<Picoseconds> parse_virtual_time(std::string_view text, bool& past_clock_end);
// Where the virtual clock ends, for messages: the last picosecond a Picoseconds counter holds.
inline constexpr std::string_view kClockEndText = "18446744.073709551615 s";
// "0x0a" (hexadecimal) or "10" (decimal), 0 to 255.
std::optional<std::uint8_t> parse_byte_value(std::string_view text);

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_BOARD_FAULT_PLAN_H
