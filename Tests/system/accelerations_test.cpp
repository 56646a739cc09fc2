// The board's accelerations (counting the turns of status-polling loops, skipping those of
// counting loops) change nothing an observer can see: each case, run with every combination of
// them on and off, shows to the byte, the picosecond and the instruction what it shows with all
// of them off, on the serial line, the bus, the LED, in the exceptions taken, to program-counter
// watches and a debugger, and in the state the run ends in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "board_run.h"
#include "board_stream.h"
#include "bus_samples.h"
#include "core/hex.h"
#include "debug/board_debug_target.h"
#include "debug/inspection.h"

namespace quarvel::test {
namespace {

using sim::hex;

// An acceleration the board can run without, by the name its command line turns it off with.
struct Acceleration {
  const char* name;
  bool sim::BoardOptions::*on;
};
constexpr Acceleration kAccelerations[] = {
    {"fast-forward", &sim::BoardOptions::fast_forward},
    {"loop-skip", &sim::BoardOptions::skip_counting_loops},
};
// Combination c has acceleration i on where bit i of c is set; combination 0 has all of them off.
constexpr unsigned kCombinations = 1U << std::size(kAccelerations);

bool has(unsigned combination, std::size_t acceleration) {
  return ((combination >> acceleration) & 1U) != 0;
}

std::string combination_name(unsigned combination) {
  std::string name;
  for (std::size_t i = 0; i < std::size(kAccelerations); ++i) {
    name += std::string(name.empty() ? "" : ", ") + kAccelerations[i].name +
            (has(combination, i) ? " on" : " off");
  }
  return name;
}

// What a run let an observer see: sections of items, each in the order it was seen.
struct Section {
  const char* name;
  std::vector<std::string> items;
};
using Digest = std::vector<Section>;
constexpr const char* kProbeSection = "watch hits and debugger stops";

std::string when(Picoseconds at, std::uint64_t instructions) {
  return " at " + std::to_string(at) + " ps, " + std::to_string(instructions) + " instructions";
}

// FNV-1a over the words of each KiB of SRAM, so that a difference shows where it lies.
std::vector<std::string> sram_hashes(const std::vector<std::uint32_t>& words) {
  constexpr std::size_t kWordsPerKib = 256;
  std::vector<std::string> hashes;
  for (std::size_t first = 0; first < words.size(); first += kWordsPerKib) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (std::size_t i = first; i < std::min(words.size(), first + kWordsPerKib); ++i) {
      hash = (hash ^ words[i]) * 0x100000001B3ULL;
    }
    hashes.push_back(hex(sim::kSramBase + 4 * first) + ": " + hex(hash, 16));
  }
  return hashes;
}

Digest digest_of(const BoardRun& run, std::vector<std::string> probes) {
  Section uart{"serial bytes", {}}, i2c{"I2C transactions", {}}, led{"LED edges", {}};
  Section exceptions{"exception entries and returns", {}}, end{"end of the run", {}};
  for (std::size_t i = 0; i < run.uart.size(); ++i) {
    uart.items.push_back(hex(static_cast<std::uint8_t>(run.uart[i]), 2) +
                         when(run.uart_times[i], run.uart_instructions[i]));
  }
  for (const sim::I2c::Transaction& t : run.i2c) {
    i2c.items.push_back(std::to_string(t.start) + " ps: " + t.notation);
  }
  for (const LedEdge& edge : run.led) {
    led.items.push_back(std::to_string(edge.at) + " ps: " + (edge.level ? "high" : "low"));
  }
  for (const sim::ExceptionEvent& e : run.exception_events) {
    exceptions.items.push_back(
        std::string(e.kind == sim::ExceptionEvent::Kind::Entry ? "entry " : "return ") +
        std::to_string(e.number) + " at " + std::to_string(e.at) + " ps, pc " + hex(e.pc));
  }
  end.items = {
      "stop " + std::to_string(static_cast<int>(run.result.reason)) + " in " + run.result.where +
          " at pc " + hex(run.result.pc) + when(run.result.at, run.stats.instructions) + " " +
          run.result.detail,
      "lowest stack pointer " + hex(run.stats.lowest_stack_pointer),
      "button line pending " + std::to_string(run.button_line_pending),
      "heap end " + hex(run.heap_end),
      "sensor configuration " + hex(run.sensor_configuration, 2),
  };
  for (const sim::FirmwareError& e : run.errors) {
    end.items.push_back("error at " + std::to_string(e.at) + " ps from " + e.source + ": " +
                        e.message);
  }
  const std::vector<std::string> sram = sram_hashes(run.sram);
  end.items.insert(end.items.end(), sram.begin(), sram.end());
  return {uart, i2c, led, exceptions, {kProbeSection, std::move(probes)}, end};
}

// "" when `seen` is `expected`, else the first item where they differ; `baseline` names the
// run that gave `expected`.
std::string first_difference(const std::vector<std::string>& expected,
                             const std::vector<std::string>& seen,
                             const std::string& baseline = "with all off") {
  const auto [e, s] = std::mismatch(expected.begin(), expected.end(), seen.begin(), seen.end());
  if (e == expected.end() && s == seen.end()) {
    return "";
  }
  return "item " + std::to_string(e - expected.begin()) + " of " + std::to_string(expected.size()) +
         " " + baseline + ": " + (e == expected.end() ? "none" : "\"" + *e + "\"") +
         ", here: " + (s == seen.end() ? "none" : "\"" + *s + "\"");
}

// Runs the board to `until`, adding what it probed on the way to `probes`.
using Session = sim::RunResult (*)(sim::Board& board, Picoseconds until,
                                   std::vector<std::string>& probes);

// Functions of the firmware watched: once a sample, in every bus and serial wait, once a byte
// sent, and the start-up pause.
constexpr const char* kWatched[] = {"monitor_acc", "HAL_GetTick", "HAL_UART_Transmit", "HAL_Delay"};

sim::RunResult run_watched(sim::Board& board, Picoseconds until, std::vector<std::string>& probes) {
  sim::Inspection inspect(board);
  for (const char* name : kWatched) {
    inspect.add_pc_watch(image_symbol(name),
                         [&board, &probes, name](std::uint64_t retired, sim::Cycles cycle) {
                           probes.push_back(std::string(name) + " in cycle " +
                                            std::to_string(cycle) + when(board.now(), retired));
                         });
  }
  return board.run_until(until);
}

// Where a debugger stops: at a function's first instruction or at its second, inside the first
// block, as many times as `stops` says before it removes the breakpoint.
struct Breakpoint {
  const char* function;
  bool second_instruction;
  int stops;
};
constexpr Breakpoint kBreakpoints[] = {
    {"HAL_Delay", false, 1},
    {"monitor_acc", false, 2},
    {"HAL_GetTick", false, 3},
    {"monitor_acc", true, 2},
};

// The address of the Thumb instruction after the one at `address`: 32 bits long when its first
// halfword begins with 0b11101, 0b11110 or 0b11111.
std::uint32_t next_instruction(const sim::Inspection& inspect, std::uint32_t address) {
  const std::uint32_t word = inspect.read_u32(address & ~3U);
  const std::uint32_t halfword = (address & 2U) != 0 ? word >> 16 : word & 0xFFFFU;
  return address + ((halfword >> 11) >= 0x1DU ? 4 : 2);
}

sim::RunResult run_debugged(sim::Board& board, Picoseconds until,
                            std::vector<std::string>& probes) {
  constexpr auto kKind = sim::StopPointKind::SoftwareBreakpoint;
  constexpr std::uint32_t kThumb = 2;  // the breakpoint kind GDB gives for Thumb code
  sim::BoardDebugTarget target(board, until);
  const sim::Inspection inspect(board);
  const auto never = [] { return false; };
  const auto note = [&](const char* what, const sim::StopEvent& event) {
    const bool breakpoint = event.kind == sim::StopEvent::Kind::Breakpoint;
    probes.push_back(std::string(what) + ": " +
                     (breakpoint ? "breakpoint"
                                 : "stop of kind " + std::to_string(static_cast<int>(event.kind))) +
                     " at pc " + hex(target.read_register(sim::DebugRegister::Pc)) + ", sp " +
                     hex(target.read_register(sim::DebugRegister::Sp)) +
                     when(board.now(), inspect.instructions_retired()));
  };
  for (const Breakpoint& b : kBreakpoints) {
    const std::uint32_t entry = image_symbol(b.function) & ~1U;
    const std::uint32_t address = b.second_instruction ? next_instruction(inspect, entry) : entry;
    target.insert_stop_point(kKind, address, kThumb);
    for (int stop = 0; stop < b.stops; ++stop) {
      note(b.function, target.resume(sim::ResumeAction::Continue, never));
      // Off the breakpoint as GDB steps off one: one instruction without it.
      target.remove_stop_point(kKind, address, kThumb);
      note("step", target.resume(sim::ResumeAction::Step, never));
      target.insert_stop_point(kKind, address, kThumb);
    }
    target.remove_stop_point(kKind, address, kThumb);
  }
  note("end", target.resume(sim::ResumeAction::Continue, never));
  return *target.last_result();
}

// The longest time without a transaction on the bus.
Picoseconds longest_bus_pause(const BoardRun& run) {
  Picoseconds longest = 0;
  for (std::size_t i = 1; i < run.i2c.size(); ++i) {
    longest = std::max(longest, run.i2c[i].start - run.i2c[i - 1].start);
  }
  return longest;
}

bool any_transaction(const BoardRun& run, const std::string& notation) {
  return std::any_of(run.i2c.begin(), run.i2c.end(),
                     [&](const sim::I2c::Transaction& t) { return t.notation == notation; });
}

// A run and what its session probed.
struct Seen {
  const BoardRun& run;
  const std::vector<std::string>& probes;
};

struct Case {
  const char* name;
  Picoseconds duration;
  std::vector<std::string> faults;
  std::vector<Picoseconds> button_presses;
  Session session;  // nullptr: a plain run
  // Whether the run reached what the case is meant to cover.
  bool (*reached)(const Seen& seen);
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

const Case kCases[] = {
    // Start-up and three learning records.
    {"default scenario",
     4200 * kMs,
     {},
     {},
     nullptr,
     [](const Seen& seen) { return read_board_stream(seen.run.uart).learning.size() >= 3; }},
    // The transmitter stalls while the greeting is sent: bytes are lost.
    {"uart-stall",
     300 * kMs,
     {"uart-stall@204ms+30ms"},
     {},
     nullptr,
     [](const Seen& seen) { return !read_board_stream(seen.run.uart).greeting; }},
    // A capture's reads time out while the bus is held busy, then go on.
    {"bus-busy",
     500 * kMs,
     {"bus-busy@300ms+60ms"},
     {},
     nullptr,
     [](const Seen& seen) {
       return longest_bus_pause(seen.run) > 25 * kMs && seen.run.i2c.back().start > 360 * kMs;
     }},
    // From then on no read's address is acknowledged; the capture goes on.
    {"sensor-absent",
     500 * kMs,
     {"sensor-absent@300ms"},
     {},
     nullptr,
     [](const Seen& seen) { return any_transaction(seen.run, kAddressRefused); }},
    // The sensor stops answering at a sample read.
    {"sensor-silent",
     500 * kMs,
     {"sensor-silent@sample:20"},
     {},
     nullptr,
     [](const Seen& seen) { return any_transaction(seen.run, kAddressRefused); }},
    // Identity errors only: the software delay before the first error line, then the line.
    {"wrong identity",
     1300 * kMs,
     {"wrong-id=0x0a"},
     {},
     nullptr,
     [](const Seen& seen) {
       return read_board_stream(seen.run.uart).identities == std::vector<std::uint8_t>{0x0a};
     }},
    // The register byte of each read from sample 20 on is not acknowledged.
    {"nack-register",
     500 * kMs,
     {"nack-register@sample:20"},
     {},
     nullptr,
     [](const Seen& seen) { return any_transaction(seen.run, "S D4 A 28 NA P"); }},
    // The configuration write fails unnoticed.
    {"nack-value",
     400 * kMs,
     {"nack-value"},
     {},
     nullptr,
     [](const Seen& seen) { return any_transaction(seen.run, "S D4 A 10 A 50 NA P"); }},
    // A read waits on the held clock line for the rest of the run.
    {"clock-stretch",
     600 * kMs,
     {"clock-stretch@sample:10"},
     {},
     nullptr,
     [](const Seen& seen) { return seen.run.i2c.back().start + 300 * kMs < seen.run.result.at; }},
    // Clock set-up gives up and the core stops in the error handler.
    {"hsi-never-ready",
     100 * kMs,
     {"hsi-never-ready"},
     {},
     nullptr,
     [](const Seen& seen) { return seen.run.result.reason == sim::StopReason::Lockup; }},
    // The same with the PLL.
    {"pll-never-ready",
     100 * kMs,
     {"pll-never-ready"},
     {},
     nullptr,
     [](const Seen& seen) { return seen.run.result.reason == sim::StopReason::Lockup; }},
    // Before and after the pins are set up.
    {"button presses",
     500 * kMs,
     {},
     {100 * kMs, 300 * kMs},
     nullptr,
     [](const Seen& seen) { return seen.run.button_line_pending; }},
    // Start-up, the greeting and the first samples.
    {"program-counter watches",
     260 * kMs,
     {},
     {},
     run_watched,
     [](const Seen& seen) {
       return std::all_of(std::begin(kWatched), std::end(kWatched), [&](const char* name) {
         return std::any_of(seen.probes.begin(), seen.probes.end(), [&](const std::string& probe) {
           return probe.starts_with(std::string(name) + " in cycle");
         });
       });
     }},
    // The stops of kBreakpoints during start-up and the first samples.
    {"debugger breakpoints",
     260 * kMs,
     {},
     {},
     run_debugged,
     [](const Seen& seen) {
       int stops = 0;
       for (const Breakpoint& b : kBreakpoints) {
         stops += b.stops;
       }
       return std::count_if(seen.probes.begin(), seen.probes.end(), [](const std::string& probe) {
                return probe.find(": breakpoint at") != std::string::npos;
              }) == stops;
     }},
};

struct Observed {
  Digest digest;
  bool reached;
  double wall_seconds;
};

Observed observe(const Case& c, unsigned combination) {
  sim::BoardOptions options;
  for (std::size_t i = 0; i < std::size(kAccelerations); ++i) {
    options.*kAccelerations[i].on = has(combination, i);
  }
  for (const std::string& text : c.faults) {
    options.faults.push_back(fault(text));
  }
  options.button_presses = c.button_presses;
  std::vector<std::string> probes;
  RunPlan plan{.max_time = c.duration, .keep_sram = true};
  if (c.session != nullptr) {
    plan.drive = [&](sim::Board& board, Picoseconds until) {
      return c.session(board, until, probes);
    };
  }
  const BoardRun run = run_image(std::move(options), plan);
  const bool reached = c.reached({run, probes});
  return {digest_of(run, std::move(probes)), reached, run.stats.wall_seconds};
}

class Accelerations : public ::testing::TestWithParam<Case> {};

TEST_P(Accelerations, ChangeNothingObservable) {
  const Case& c = GetParam();
  const Observed all_off = observe(c, 0);
  EXPECT_TRUE(all_off.reached) << "the run does not reach what the case covers";
  std::printf("%s, %s: %.2f s wall\n", c.name, combination_name(0).c_str(), all_off.wall_seconds);
  for (unsigned combination = 1; combination < kCombinations; ++combination) {
    SCOPED_TRACE(combination_name(combination));
    const Observed run = observe(c, combination);
    for (std::size_t s = 0; s < all_off.digest.size(); ++s) {
      EXPECT_EQ(first_difference(all_off.digest[s].items, run.digest[s].items), "")
          << all_off.digest[s].name;
    }
    std::printf("%s, %s: %.2f s wall\n", c.name, combination_name(combination).c_str(),
                run.wall_seconds);
  }
}

// A debugger's stops and steps change nothing the firmware shows either: the debugged case,
// with every acceleration on, shows what a run without the debugger shows (its own stops aside).
TEST(Debugger, StopsAndStepsChangeNothingObservable) {
  const Case& debugged = kCases[std::size(kCases) - 1];
  ASSERT_EQ(debugged.session, run_debugged);
  Case plain = debugged;
  plain.session = nullptr;
  const unsigned all_on = kCombinations - 1;
  const Observed expected = observe(plain, all_on);
  const Observed seen = observe(debugged, all_on);
  EXPECT_TRUE(seen.reached) << "the debugger did not stop as often as the case says";
  for (std::size_t s = 0; s < expected.digest.size(); ++s) {
    if (std::string(expected.digest[s].name) == kProbeSection) {
      continue;  // the debugger's stops, which a plain run does not have
    }
    EXPECT_EQ(
        first_difference(expected.digest[s].items, seen.digest[s].items, "without the debugger"),
        "")
        << expected.digest[s].name;
  }
}

INSTANTIATE_TEST_SUITE_P(RealImage, Accelerations, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           std::string name = param.param.name;
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char ch) {
                                 return !std::isalnum(static_cast<unsigned char>(ch));
                               },
                               '_');
                           return name;
                         });

}  // namespace
}  // namespace quarvel::test
