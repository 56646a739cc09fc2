// A step back lands where a run forward to the instruction before lands, wherever the core
// halted: also inside a loop whose turns the board skips (the firmware's delay loop) or counts
// (its wait on an I2C status flag). The same program counter, registers, SRAM, virtual time and
// instruction count, whatever accelerations are on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "board_run.h"
#include "core/cpu.h"
#include "core/hex.h"
#include "debug/board_debug_target.h"
#include "debug/inspection.h"

namespace quarvel::test {
namespace {

using sim::DebugRegister;
using sim::ResumeAction;

constexpr Picoseconds kRunEnd = 60 * kSecond;

// Where the board stands, as a debugger sees it.
struct State {
  std::uint64_t instructions;
  Picoseconds at;
  std::vector<std::uint32_t> registers;  // r0 to CONTROL
  std::uint64_t sram_hash;               // FNV-1a over SRAM's words

  bool operator==(const State&) const = default;
};

std::ostream& operator<<(std::ostream& out, const State& s) {
  return out << s.instructions << " instructions at " << s.at << " ps, pc "
             << sim::hex(s.registers[static_cast<std::size_t>(DebugRegister::Pc)]);
}

State state_of(sim::Board& board) {
  const sim::Inspection inspect(board);
  sim::Cpu& cpu = board.debug_port().cpu();
  State s{inspect.instructions_retired(), board.now(), {}, 0xCBF29CE484222325ULL};
  for (unsigned r = 0; r < 16; ++r) {
    s.registers.push_back(cpu.read_register(sim::core_register(r)));
  }
  for (const sim::CoreRegister r :
       {sim::CoreRegister::Xpsr, sim::CoreRegister::Msp, sim::CoreRegister::Psp,
        sim::CoreRegister::Primask, sim::CoreRegister::Basepri, sim::CoreRegister::Faultmask,
        sim::CoreRegister::Control}) {
    s.registers.push_back(cpu.read_register(r));
  }
  for (std::uint32_t a = sim::kSramBase; a < sim::kSramBase + sim::kSramSize; a += 4) {
    s.sram_hash = (s.sram_hash ^ inspect.read_u32(a)) * 0x100000001B3ULL;
  }
  return s;
}

sim::BoardOptions options(bool fast_forward, bool skip_counting_loops) {
  sim::BoardOptions o;
  o.firmware = firmware_image();
  o.fast_forward = fast_forward;
  o.skip_counting_loops = skip_counting_loops;
  return o;
}

// The states a run forward with every acceleration off reaches at each of `counts` (ascending).
std::vector<State> forward_states(const std::vector<std::uint64_t>& counts) {
  sim::Board board(options(false, false));
  std::vector<State> states;
  for (const std::uint64_t count : counts) {
    board.debug_port().run_to_count(count, kRunEnd);
    states.push_back(state_of(board));
  }
  return states;
}

struct HaltingPlace {
  const char* name;
  const char* function;  // the core halts somewhere in it
};
constexpr HaltingPlace kPlaces[] = {
    // The pacing delay between samples: a counting loop whose turns are skipped.
    {"delay loop", "monitor_acc"},
    // The sensor read's waits on the I2C status flags: polling loops that are fast-forwarded.
    {"polling loop", "HAL_I2C_Mem_Read"},
};

// Halted as by Ctrl-C at the end of a board slice, stepped back one instruction at a time for
// more than a turn of the loop: each step lands one instruction boundary back, in the state a
// forward run to that count reaches.
TEST(StepBack, LandsOneInstructionBackInsideAcceleratedLoops) {
  constexpr int kSteps = 24;
  for (const HaltingPlace& place : kPlaces) {
    SCOPED_TRACE(place.name);
    sim::Board board(options(true, true));
    sim::BoardDebugTarget target(board, kRunEnd);
    const auto one_slice = [] { return true; };  // interrupted as soon as the board asks
    std::string where;
    for (int slice = 0; slice < 400 && !where.starts_with(place.function); ++slice) {
      target.resume(ResumeAction::Continue, one_slice);
      where = board.image().describe(target.read_register(DebugRegister::Pc));
    }
    ASSERT_TRUE(where.starts_with(place.function)) << "no halt in " << place.function;
    std::vector<State> back{state_of(board)};
    for (int step = 0; step < kSteps; ++step) {
      target.resume(ResumeAction::ReverseStep, [] { return false; });
      back.push_back(state_of(board));
      ASSERT_LT(back.back().instructions, back[back.size() - 2].instructions)
          << "step back " << step + 1 << " from " << back[back.size() - 2];
    }
    // One instruction a step, but for an IT instruction, which the engine runs with the next.
    EXPECT_LE(back.front().instructions - back.back().instructions, 2U * kSteps);
    std::vector<std::uint64_t> counts;
    for (auto it = back.rbegin(); it != back.rend(); ++it) {
      counts.push_back(it->instructions);
    }
    const std::vector<State> forward = forward_states(counts);
    for (std::size_t i = 0; i < counts.size(); ++i) {
      EXPECT_EQ(back[back.size() - 1 - i], forward[i]) << "in " << where;
    }
  }
}

struct Combination {
  const char* name;
  bool fast_forward;
  bool skip_counting_loops;
};

// Runs to instruction counts drawn at random from each seed's generator, with each of
// `combinations`, land where a run with no acceleration lands.
void expect_runs_to_random_counts_land_as_without_accelerations(
    std::initializer_list<unsigned> seeds, int points_per_seed, std::uint64_t last_count,
    std::initializer_list<Combination> combinations) {
  struct Point {
    std::uint64_t count;
    unsigned seed;
  };
  std::vector<Point> points;
  for (const unsigned seed : seeds) {
    std::mt19937_64 draw(seed);
    for (int i = 0; i < points_per_seed; ++i) {
      points.push_back({1 + draw() % last_count, seed});
    }
  }
  std::sort(points.begin(), points.end(),
            [](const Point& a, const Point& b) { return a.count < b.count; });
  std::vector<std::uint64_t> counts;
  for (const Point& p : points) {
    counts.push_back(p.count);
  }
  const std::vector<State> expected = forward_states(counts);
  ASSERT_GE(expected.back().instructions, counts.back()) << "the run ended before the last count";
  for (const Combination& c : combinations) {
    SCOPED_TRACE(c.name);
    sim::Board board(options(c.fast_forward, c.skip_counting_loops));
    int differences = 0;
    for (std::size_t i = 0; i < points.size() && differences < 5; ++i) {
      board.debug_port().run_to_count(points[i].count, kRunEnd);
      const State seen = state_of(board);
      if (seen != expected[i]) {
        ++differences;
        ADD_FAILURE() << "seed " << points[i].seed << ", count " << points[i].count << ": " << seen
                      << ", without accelerations " << expected[i];
      }
    }
  }
}

// Each acceleration alone, over the first five seconds: start-up, learning, the first scores.
TEST(StepBack, RunsToRandomCountsLandAsWithoutAccelerations) {
  expect_runs_to_random_counts_land_as_without_accelerations(
      {1, 7, 42}, 50, 250'000'000, {{"fast-forward", true, false}, {"loop skip", false, true}});
}

// Both, over a minute.
TEST(StepBack, RunsToRandomCountsOverAMinuteLandAsWithoutAccelerations) {
  expect_runs_to_random_counts_land_as_without_accelerations(
      {1234, 2027, 65521}, 50, 2'900'000'000, {{"fast-forward and loop skip", true, true}});
}

}  // namespace
}  // namespace quarvel::test
