// Cross-check image: every scenario's monitor run, as the report stream and as bit patterns, the
// window tables and the number-format probes, printed through newlib's standard output to the
// semihosting console.
#include <cstdint>
#include <cstdio>

#include "bit_pattern_printer.h"
#include "cross_probes.h"
#include "cross_scenarios.h"
#include "monitor_run.h"

namespace {

using quarvel::test::CrossScenario;
using quarvel::test::ScenarioFrames;

// The firmware's own print calls: line print and formatted print of standard output.
struct StdoutPrinter {
  void line(const char* text) { std::puts(text); }
  void print(const char* format, double value) { std::printf(format, value); }
  void print(const char* format, double first, double second) {
    std::printf(format, first, second);
  }
};

}  // namespace

int main() {
  // As the firmware: unbuffered, so the library's formatting path is the one it runs.
  std::setbuf(stdout, nullptr);
  StdoutPrinter printer;
  for (const CrossScenario& scenario : quarvel::test::cross_scenarios) {
    printer.line(scenario.title);
    ScenarioFrames frames(scenario);
    quarvel::test::run_monitor(frames, quarvel::test::detection_cycles(scenario), printer);
    printer.line(quarvel::test::bit_patterns_title);
    ScenarioFrames frames_again(scenario);
    quarvel::test::BitPatternPrinter<StdoutPrinter> bits(printer);
    quarvel::test::run_monitor(frames_again, quarvel::test::detection_cycles(scenario), bits);
  }
  printer.line(quarvel::test::window_tables_title);
  quarvel::test::print_window_tables(printer);
  printer.line(quarvel::test::format_probe_title);
  quarvel::test::print_format_probes(printer);
  return 0;
}
