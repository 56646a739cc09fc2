// TEMPORARY exploration, removed before hand-over.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include "crafted_frames.h"
#include "reference_stream.h"
#include "spectra_oracle.h"
#include "stream_fields.h"

namespace quarvel::e2e {
namespace {

std::vector<FrameRecipe> tones(double g1, double g2) {
  std::vector<FrameRecipe> r;
  auto frame = [](double gain, int k, bool learning) {
    FrameRecipe f;
    f.offset = learning ? 2000 : 1500;
    f.tones = comb(60, 110, 10, 2000 * gain);
    f.tones.push_back({53 + 6 * k, 1500, 0.3 * k});
    if (learning) {
      f.tones.push_back({49, 6000, 0.1});
      f.tones.push_back({112, 6000, 0.2});
    }
    f.tones.push_back({20 + 3 * k, 4000, 0.7});
    f.noise = 300;
    f.seed = 100 + k + (learning ? 0 : 50);
    return f;
  };
  for (int k = 0; k < 10; ++k) r.push_back(frame(1.0, k, true));
  r.push_back(frame(1.0, 0, false));
  r.push_back(frame(g1, 1, false));
  r.push_back(frame(g2, 2, false));
  r.push_back(frame(1.0, 3, false));
  return r;
}

TEST(Explore, Tones) {
  for (double g1 = 0.385; g1 < 0.392; g1 += 0.0005) {
    const auto recipes = tones(g1, 0.05);
    const auto samples = craft_frames(recipes);
    const std::string s = test::reference_stream(samples, 3);
    const StreamFields f = split_stream(s);
    std::printf("g1 %.3f ref %s:", g1, f.reference_score.c_str());
    for (auto& d : f.detections) std::printf("  [%s %s %.3f]", d.score.c_str(), d.accuracy.c_str(), 500*std::pow(10.0,(std::stod(d.score)-std::stod(f.reference_score))/10));
    int clipped = 0;
    for (auto& x : samples) clipped += (x.z == 32767 || x.z == -32768);
    std::printf(" clipped %d\n", clipped);
  }
}


void show(const char* name, const std::vector<FrameRecipe>& recipes, int det) {
  const auto samples = craft_frames(recipes);
  const std::string s = test::reference_stream(samples, det);
  const StreamFields f = split_stream(s);
  int clipped = 0;
  for (auto& x : samples) clipped += (x.z == 32767 || x.z == -32768);
  std::printf("%s ref %s:", name, f.reference_score.c_str());
  for (auto& d : f.detections) std::printf("  [%s %s]", d.score.c_str(), d.accuracy.c_str());
  std::printf(" clipped %d\n", clipped);
}

TEST(Explore, Range) {
  for (double a : {300.0, 1000.0, 2000.0}) {
    std::vector<FrameRecipe> r;
    for (int k = 0; k < 10; ++k) r.push_back({0, comb(50, 110, 2, a), 5, 1u + k});
    r.push_back({0, comb(50, 110, 2, a), 5, 21});
    r.push_back({0, comb(51, 111, 2, 6000), 5, 22});
    r.push_back({0, comb(51, 111, 2, 6000), 5, 23});
    r.push_back({0, comb(51, 111, 2, 6000), 5, 24});
    char name[32]; std::snprintf(name, sizeof name, "a=%.0f", a);
    show(name, r, 3);
  }
}
}  // namespace
}  // namespace quarvel::e2e
#include "board_run.h"
#include "bus_samples.h"
namespace quarvel::e2e {
namespace {
void dump(const char* fault, Picoseconds t) {
  sim::BoardOptions o;
  std::string err;
  if (*fault) o.faults.push_back(sim::parse_fault(fault, err).value());
  BoardRun r = run_image(o, {t});
  std::printf("== %s: reason %d at %s, uart %zu, i2c %zu, led %zu, errors %zu\n", fault,
              (int)r.result.reason, r.result.where.c_str(), r.uart.size(), r.i2c.size(), r.led.size(), r.errors.size());
  std::printf("%s", r.error_text().c_str());
  std::size_t n = r.i2c.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (k < 4 || (k + 4 > n) || (k > 0 && r.i2c[k].notation != r.i2c[k-1].notation && r.i2c[k].notation.size() < 20))
      std::printf("  i2c %zu %.6f %s\n", k, r.i2c[k].start / 1e12, r.i2c[k].notation.c_str());
  }
  for (std::size_t k = 1; k < r.led.size(); ++k) {
    double gap = (r.led[k].at - r.led[k-1].at) / 1e9;
    if (k < 3 || gap > 5.0 || k + 2 > r.led.size()) std::printf("  led %zu %.6f gap %.3f ms\n", k, r.led[k].at / 1e12, gap);
  }
  if (!r.uart.empty()) std::printf("  uart first %.6f last %.6f: %s\n", r.uart_times.front()/1e12, r.uart_times.back()/1e12, r.uart.substr(0, 60).c_str());
}
TEST(Explore, Faults) {
  dump("sensor-silent@sample:300", 2500 * kMs);
  sim::BoardOptions o; std::string err;
  o.faults.push_back(sim::parse_fault("uart-stall@1.25s+50ms", err).value());
  BoardRun r = run_image(o, {1400 * kMs});
  BoardRun base = run_image({}, {1400 * kMs});
  std::printf("stall: %zu bytes vs %zu\n", r.uart.size(), base.uart.size());
  std::size_t k = 0; while (k < r.uart.size() && r.uart[k] == base.uart[k]) ++k;
  std::printf("first diff at %zu\n", k);
  for (std::size_t m = k - 3; m < k + 3; ++m) std::printf("  %zu '%c' %.6f | base '%c' %.6f\n", m, r.uart[m], r.uart_times[m]/1e12, base.uart[m], base.uart_times[m]/1e12);
  std::printf("tail equal: %d\n", (int)(base.uart.substr(base.uart.size() - 200) == r.uart.substr(r.uart.size() - 200)));
}
}
}
#include "tones_recording.h"
namespace quarvel::e2e { namespace {
TEST(Explore, TonesStats) {
  const Replay& r = tones_replay();
  std::printf("at %.3f s, reason %d, uart %zu / %zu complete, host %zu, wall %.2f, instr %lu, ratio %.2f, sp %x\n", r.run.result.at / 1e12, (int)r.run.result.reason, r.run.uart.size(), r.complete_bytes, r.host_stream.size(), r.run.stats.wall_seconds, r.run.stats.instructions, r.run.stats.ratio(), r.run.stats.lowest_stack_pointer);
}
}}
