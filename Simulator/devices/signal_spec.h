// The signal generator's settings written as one command-line argument (--sensor-signal SPEC),
// and the built-in scenario the board runs without one.
//
//   SPEC  = ITEM { ";" ITEM }
//   ITEM  = "seed=" UNSIGNED              seed of the noise (default 1)
//         | AXIS "=" TERM { "+" TERM }    AXIS is x, y or z; each axis at most once per phase
//         | "after=" TIME                 the items that follow describe the signal from TIME on
//   TERM  = NUMBER                        offset in counts, -32768 to 32767 (one per axis)
//         | NUMBER "Hz:" NUMBER           tone: frequency above 0 and up to 1000000 Hz,
//                                         amplitude 0 to 65535 counts, a sine with zero phase at
//                                         time 0
//         | "noise:" NUMBER               Gaussian noise: standard deviation, 0 to 65535 counts
//   TIME  = NUMBER ( "s" | "ms" | "us" )  virtual time since reset, below 2^64 picoseconds
//   NUMBER is decimal with an optional '-' and fraction: 16384, -12.5, 0.25 (no exponent).
//
// Spaces around items and terms are ignored. An axis that is not given is 0. After "after=", an
// axis that is given replaces that axis entirely; an axis that is not given keeps its signal.
// Example: seed=7;z=16384+60Hz:800+noise:30;x=-120+noise:20;after=20s;z=16384+75Hz:3000
#ifndef QUARVEL_SIM_DEVICES_SIGNAL_SPEC_H
#define QUARVEL_SIM_DEVICES_SIGNAL_SPEC_H

#include <optional>
#include <string>
#include <string_view>

#include "devices/sample_source.h"

namespace quarvel::sim {

// On failure: nullopt and `error` set to one sentence naming the bad part and the accepted form.
std::optional<SignalSettings> parse_signal_spec(std::string_view text, std::string& error);

// A machine that runs smoothly while the firmware learns its reference (ten frames, about 12 s
// of virtual time) and develops a fault from 20 s on: new strong tones inside the scoring band
// (the firmware takes a sample about every 3.7 ms, so bins 50 to 111 are about 52 to 116 Hz),
// and the reported accuracy drops from 100 to a few percent. The tones are chosen so that this
// holds for sample spacings from 3.6 to 4.4 ms, in both update modes.
SignalSettings default_scenario();

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_DEVICES_SIGNAL_SPEC_H
