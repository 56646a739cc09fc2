// A soak of the image on the board: N seeded random scenarios (a sensor signal, a fault schedule,
// button presses) run in parallel, each stream read by the tools' parser; a scenario without
// faults must also send the host reference stream for the samples it read, byte for byte.
// Prints how many ran and passed, the lockups by where they stopped, and the seed of every
// failure (rerun one alone with --seed SEED --runs 1). Exit status 1 when any scenario failed.
//
//   soak [--runs N] [--seed FIRST] [--seconds S] [--jobs J]
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_run.h"
#include "board_stream.h"
#include "bus_samples.h"
#include "devices/signal_spec.h"
#include "reference_stream.h"

namespace {

using quarvel::test::kSecond;

// Everything here follows from the seed and the run length. Signal and faults stay as text until
// run_scenario parses them.
struct Scenario {
  std::uint64_t seed;
  std::string signal;
  std::vector<std::string> faults;
  std::vector<double> presses;  // seconds
};

// A passed outcome can still name a lockup in where, because a lockup under faults isn't counted
// as a failure. compared stays 0 unless a fault-free run matched the host.
struct Outcome {
  std::uint64_t seed;
  bool passed;
  std::string why;           // for a failure
  std::string where;         // function of a lockup, "" if none
  std::size_t compared = 0;  // bytes held to the host reference stream
};

// make_scenario picks from this table by index, so adding, removing or reordering entries changes
// what existing seeds produce. run_scenario also matches the "uart-stall" prefix by its text.
constexpr const char* kFaultKinds[] = {"sensor-absent", "nack-register", "nack-value",
                                       "wrong-id=0x33", "bus-busy",      "clock-stretch",
                                       "sensor-silent", "uart-stall"};

// All choices come from one generator, so the order of the draws is part of what a seed means: a
// draw inserted early shifts every later one. Fault and press times also scale with seconds, so
// repeating a failure needs the same --seconds as well as the same seed.
Scenario make_scenario(std::uint64_t seed, double seconds) {
  std::mt19937_64 random(seed);
  const auto uniform = [&random](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  };
  Scenario s{seed, {}, {}, {}};
  // The cast drops the fraction, so whole(5, 120) gives 5 to 119.
  const auto whole = [&uniform](double low, double high) {
    return std::to_string(static_cast<int>(uniform(low, high)));
  };
  std::ostringstream signal;
  // Builds text such as "seed=7;z=16384+50Hz:1200+noise:40;x=-300+20Hz:500". The modulo keeps the
  // last five digits of the scenario seed: 1234567 becomes 34567.
  signal << "seed=" << seed % 100000 << ";z=16384+" << whole(5, 120) << "Hz:" << whole(0, 3000)
         << "+noise:" << whole(0, 100) << ";x=" << whole(-2000, 2000) << "+" << whole(5, 120)
         << "Hz:" << whole(0, 1500);
  s.signal = signal.str();
  // The draws -1 and 0 both skip the loop; 1 and 2 faults each come up a quarter of the time.
  const int faults = std::uniform_int_distribution<int>(-1, 2)(random);  // none half the time
  for (int i = 0; i < faults; ++i) {
    // Kinds are drawn independently, so one scenario can hold the same kind twice.
    const char* kind = kFaultKinds[std::uniform_int_distribution<std::size_t>(
        0, std::size(kFaultKinds) - 1)(random)];
    std::ostringstream text;
    text << kind << "@" << uniform(0.2, seconds) << "s";
    if (uniform(0, 1) < 0.7) {
      text << "+" << whole(10, 2000) << "ms";
    }
    s.faults.push_back(text.str());
  }
  const int presses = std::uniform_int_distribution<int>(0, 2)(random);
  for (int i = 0; i < presses; ++i) {
    s.presses.push_back(uniform(0.0, seconds));
  }
  return s;
}

// The reference stream is computed on the analysis globals of the firmware's host build: one
// scenario at a time.
std::mutex reference_lock;

// The division drops a partial last frame, and the first ten frames are taken off as learning
// frames: 12 whole frames ask for 2, while 7 ask for 0 instead of a negative count. Samples are
// extracted before the lock is taken, so only the reference computation is serialised.
std::string reference_for(const quarvel::test::BoardRun& run) {
  std::vector<quarvel::test::Sample> samples = quarvel::test::samples_from_bus(run);
  const int frames = static_cast<int>(samples.size()) / quarvel::test::frame_samples;
  const std::lock_guard lock(reference_lock);
  return quarvel::test::reference_stream(samples, std::max(0, frames - 10));
}

// Checks run from general to strict: the stream grammar first, then, for fault-free scenarios
// only, no lockup and equality with the host. Exceptions pass through to the worker loop in main.
Outcome run_scenario(const Scenario& s, double seconds) {
  quarvel::sim::BoardOptions options;
  std::string error;
  const auto signal = quarvel::sim::parse_signal_spec(s.signal, error);
  if (!signal) {
    return {s.seed, false, "bad signal '" + s.signal + "': " + error, ""};
  }
  options.sensor = *signal;
  for (const std::string& text : s.faults) {
    options.faults.push_back(quarvel::test::fault(text));
  }
  for (const double at : s.presses) {
    options.button_presses.push_back(static_cast<quarvel::sim::Picoseconds>(at * kSecond));
  }
  const quarvel::test::BoardRun run = quarvel::test::run_image(
      options, {.max_time = static_cast<quarvel::sim::Picoseconds>(seconds * kSecond)});
  const bool locked_up = run.result.reason == quarvel::sim::StopReason::Lockup;
  const std::string where = locked_up ? run.result.where : "";
  const quarvel::test::BoardStream stream = quarvel::test::read_board_stream(run.uart);
  // A stalled transmitter drops what the firmware sends meanwhile: its stream may break.
  const bool may_lose_bytes = std::any_of(
      s.faults.begin(), s.faults.end(), [](const auto& f) { return f.starts_with("uart-stall"); });
  // This comes before the lockup check, so a lockup that also broke the stream is reported as a
  // grammar failure, with where still filled for the tally.
  if (!stream.error.empty() && !may_lose_bytes) {
    return {s.seed, false, "the stream breaks the grammar: " + stream.error, where};
  }
  if (s.faults.empty()) {
    if (locked_up) {
      return {s.seed, false, "lockup in " + where + ": " + run.result.detail, where};
    }
    const std::string host = reference_for(run);
    // The two streams may end at different points, so only their shared prefix is held equal: with
    // 5000 host bytes and 4800 from the board, 4800 are compared.
    const std::size_t common = std::min(host.size(), run.uart.size());
    if (host.compare(0, common, run.uart, 0, common) != 0) {
      // Bounding the host range by common also keeps mismatch inside the board's stream, which is
      // passed without an end. The reported offset counts from zero.
      const auto differ =
          std::mismatch(host.begin(), host.begin() + static_cast<long>(common), run.uart.begin());
      return {s.seed, false,
              "the stream leaves the host reference at byte " +
                  std::to_string(differ.first - host.begin()),
              where};
    }
    return {s.seed, true, "", where, common};
  }
  return {s.seed, true, "", where};
}

// Advances the caller's i past the value, so the option loop doesn't read it as another option.
// Parsing stops at the first non-digit, so "2.5" gives 2.
std::uint64_t number_after(int& i, int argc, char** argv) {
  if (i + 1 >= argc) {
    std::fprintf(stderr, "soak: %s needs a value; see the usage at the top of bench/soak.cpp\n",
                 argv[i]);
    std::exit(2);
  }
  return std::strtoull(argv[++i], nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t runs = 100;
  std::uint64_t first_seed = 1;
  double seconds = 14.0;  // ten learning frames and two detection cycles
  // hardware_concurrency may return 0 when the count is unknown; max keeps one worker.
  unsigned jobs = std::max(1U, std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs") {
      runs = number_after(i, argc, argv);
    } else if (arg == "--seed") {
      first_seed = number_after(i, argc, argv);
    } else if (arg == "--seconds") {
      seconds = static_cast<double>(number_after(i, argc, argv));
    } else if (arg == "--jobs") {
      jobs = static_cast<unsigned>(std::max<std::uint64_t>(1, number_after(i, argc, argv)));
    } else {
      std::fprintf(stderr, "soak: unknown option '%s'; use --runs, --seed, --seconds, --jobs\n",
                   argv[i]);
      return 2;
    }
  }

  // Sized before the threads start and never resized, so workers can write their own elements
  // without a lock.
  std::vector<Outcome> outcomes(runs);
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> done{0};
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < jobs; ++j) {
    workers.emplace_back([&] {
      // The atomic increment hands each index to exactly one worker, and a slow scenario holds up
      // only the worker running it.
      for (std::uint64_t k = next++; k < runs; k = next++) {
        const Scenario s = make_scenario(first_seed + k, seconds);
        try {
          outcomes[k] = run_scenario(s, seconds);
        } catch (const std::exception& e) {
          // An exception leaving a thread function would end the whole program; here it becomes
          // one failed scenario and the soak goes on.
          outcomes[k] = {s.seed, false, std::string("the run failed: ") + e.what(), ""};
        }
        // Testing this worker's own incremented value, not a fresh read of done, means exactly one
        // worker sees the final count.
        const std::uint64_t finished = ++done;
        if (finished % 10 == 0 || finished == runs) {
          std::fprintf(stderr, "\rsoak: %llu of %llu scenarios run",
                       static_cast<unsigned long long>(finished),
                       static_cast<unsigned long long>(runs));
        }
      }
    });
  }
  // The joins must precede the tally: the workers write outcomes and hold references to main's
  // locals.
  for (std::thread& w : workers) {
    w.join();
  }
  std::fprintf(stderr, "\n");

  std::uint64_t passed = 0;
  std::uint64_t compared_runs = 0;
  std::uint64_t compared_bytes = 0;
  // Keyed by function name, so the lockup lines print in the same order however the threads
  // interleaved.
  std::map<std::string, std::uint64_t> lockups;
  for (const Outcome& o : outcomes) {
    passed += o.passed ? 1U : 0U;
    compared_runs += o.compared != 0 ? 1U : 0U;
    compared_bytes += o.compared;
    if (!o.where.empty()) {
      ++lockups[o.where];
    }
  }
  std::printf("scenarios: %llu run, %llu passed, %llu failed (%g s of board time each)\n",
              static_cast<unsigned long long>(runs), static_cast<unsigned long long>(passed),
              static_cast<unsigned long long>(runs - passed), seconds);
  std::printf("held to the host reference stream: %llu scenarios, %llu bytes\n",
              static_cast<unsigned long long>(compared_runs),
              static_cast<unsigned long long>(compared_bytes));
  for (const auto& [where, count] : lockups) {
    std::printf("lockups in %s: %llu\n", where.c_str(), static_cast<unsigned long long>(count));
  }
  // Outcomes are indexed by seed offset, so failures are listed in ascending seed order, not in
  // order of completion.
  for (const Outcome& o : outcomes) {
    if (!o.passed) {
      std::printf("failed: seed %llu: %s\n", static_cast<unsigned long long>(o.seed),
                  o.why.c_str());
    }
  }
  return passed == runs ? 0 : 1;
}
