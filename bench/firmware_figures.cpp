// Figures of the firmware image on the virtual board: memory, stack depth, the time of each
// step of a detection cycle, and the board's own speed. Prints figures only; it fails only when
// it cannot run the image.
//
//   usage: firmware_figures [FIRMWARE.elf] [DETECTION_CYCLES]   (default: the built image, 5)
//
// The image runs with the board's default sensor scenario. The board's core retires one
// instruction per cycle at 84 MHz, so a stretch of virtual time in which the firmware only
// computes is also its instruction count. The steps are timed from the board's traces:
//   FftCal: from the last LED toggle of a frame to the first byte of its record, less the same
//     stretch inside a frame (from a toggle to the next sample's first bus transfer: pacing loop
//     and stores), less the gap between two value items (one bin average, one formatted print
//     up to its first byte, one character on the wire). What remains is the transform, to
//     within the few dozen instructions by which those stretches differ.
//   Score and accuracy: the gap from the last value item to the score line's first byte, less
//     one character time: the band correlation, both powers of ten, the limits, the print's
//     start.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "board.h"

namespace {

using quarvel::sim::Picoseconds;
constexpr Picoseconds kPicosPerSecond = quarvel::sim::kPicosPerSecond;
constexpr double kCoreHz = 84e6;
constexpr Picoseconds kCharacterTime = 10 * kPicosPerSecond / 115200;
constexpr std::size_t kFrameSamples = 256;
constexpr Picoseconds kRunLimit = 60 * kPicosPerSecond;

struct Trace {
  std::string uart;
  std::vector<Picoseconds> uart_times;  // end of each byte's frame
  std::vector<Picoseconds> led;         // toggles
  std::vector<Picoseconds> i2c;         // transaction starts
};

// Byte indices of each complete detection record: its first byte and its score line.
struct DetectionRecord {
  std::size_t first;
  std::size_t score_line;
  std::size_t last;
};

std::vector<DetectionRecord> detection_records(const std::string& uart) {
  std::vector<DetectionRecord> records;
  const std::size_t reference = uart.find("Learning process End.");
  if (reference == std::string::npos) {
    return records;
  }
  std::size_t next = uart.find("\r\n", reference) + 2;
  for (;;) {
    const std::size_t score = uart.find("\r\n    score", next);
    const std::size_t end = score == std::string::npos ? score : uart.find("\r\n\r\n", score);
    if (end == std::string::npos) {
      return records;
    }
    records.push_back({next, score, end + 3});
    next = end + 4;
  }
}

double cycles(Picoseconds span) {
  return static_cast<double>(span) / static_cast<double>(kPicosPerSecond) * kCoreHz;
}

double milliseconds(Picoseconds span) {
  return static_cast<double>(span) / 1e9;
}

template <typename T>
T median(std::vector<T> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

std::uint32_t symbol(const quarvel::sim::ElfImage& image, const char* name) {
  const auto address = image.symbol_address(name);
  if (!address) {
    throw std::runtime_error(std::string("the image has no symbol ") + name +
                             "; rebuild it with 'make firmware'");
  }
  return *address;
}

void figure(const char* name, double value, const char* unit, const char* note = "") {
  std::printf("  %-38s %13.1f %-7s %s\n", name, value, unit, note);
}

// The steps of one detection cycle.
struct CycleFigures {
  double capture_ms;
  double fft_cycles;
  double item_cycles;  // software share of one value item
  double score_cycles;
  double report_ms;
};

CycleFigures cycle_figures(const Trace& t, const DetectionRecord& r, Picoseconds pacing) {
  const Picoseconds report_start = t.uart_times[r.first] - kCharacterTime;
  const auto after_toggles = std::lower_bound(t.led.begin(), t.led.end(), report_start);
  const Picoseconds last_toggle = *(after_toggles - 1);
  const Picoseconds previous_byte = t.uart_times[r.first - 1];
  const Picoseconds first_read = *std::upper_bound(t.i2c.begin(), t.i2c.end(), previous_byte);

  std::vector<Picoseconds> item_gaps;
  std::size_t items = 0;
  for (std::size_t i = r.first + 1; i < r.score_line; ++i) {
    if (t.uart[i] == ' ' && t.uart[i - 1] == ',') {
      ++items;
      if (i + 1 < r.score_line) {
        item_gaps.push_back(t.uart_times[i + 1] - t.uart_times[i]);
      }
    }
  }
  const Picoseconds values_time = t.uart_times[r.score_line - 1] - report_start;
  const Picoseconds wire_time = (r.score_line - r.first) * kCharacterTime;
  return {milliseconds(last_toggle - first_read),
          cycles(t.uart_times[r.first] - last_toggle - pacing - median(item_gaps)),
          cycles(values_time - wire_time) / static_cast<double>(items),
          cycles(t.uart_times[r.score_line] - t.uart_times[r.score_line - 1] - kCharacterTime),
          milliseconds(t.uart_times[r.last] - report_start)};
}

int run(const std::string& firmware, std::size_t detection_cycles) {
  quarvel::sim::BoardOptions options;
  options.firmware = firmware;
  quarvel::sim::Board board(std::move(options));
  Trace t;
  board.add_uart_listener([&](std::uint8_t byte) {
    t.uart += static_cast<char>(byte);
    t.uart_times.push_back(board.now());
  });
  board.add_led_listener([&](Picoseconds at, bool) { t.led.push_back(at); });
  board.add_i2c_listener(
      [&](const quarvel::sim::I2c::Transaction& tr) { t.i2c.push_back(tr.start); });
  board.run_until(kRunLimit, [&] { return detection_records(t.uart).size() < detection_cycles; });
  const quarvel::sim::BoardStats stats = board.stats();
  const std::vector<DetectionRecord> records = detection_records(t.uart);
  if (records.size() < 2) {
    std::fprintf(stderr,
                 "firmware_figures: the image sent fewer than two detection records in %.0f s "
                 "of virtual time; run it with quarvel-board to see why.\n",
                 static_cast<double>(kRunLimit) / kPicosPerSecond);
    return 1;
  }

  // Inside the first frame: from a toggle to the next sample's first bus transfer.
  std::vector<Picoseconds> toggle_to_read;
  for (std::size_t s = 0; s + 1 < kFrameSamples; ++s) {
    toggle_to_read.push_back(*std::upper_bound(t.i2c.begin(), t.i2c.end(), t.led[s]) - t.led[s]);
  }
  const Picoseconds pacing = median(toggle_to_read);
  std::vector<CycleFigures> steps;
  std::vector<double> periods;
  for (std::size_t r = 0; r < records.size(); ++r) {
    steps.push_back(cycle_figures(t, records[r], pacing));
    if (r > 0) {
      periods.push_back(milliseconds(t.uart_times[records[r].score_line] -
                                     t.uart_times[records[r - 1].score_line]));
    }
  }
  const auto step_median = [&](double CycleFigures::*field) {
    std::vector<double> values;
    values.reserve(steps.size());
    for (const CycleFigures& s : steps) {
      values.push_back(s.*field);
    }
    return median(values);
  };

  const quarvel::sim::ElfImage& image = board.image();
  const std::uint32_t top = symbol(image, "_estack");
  std::printf("quarvel image %s on the virtual board, default sensor scenario\n", firmware.c_str());
  std::printf("memory\n");
  figure("flash image", static_cast<double>(image.flash().size()), "bytes",
         "vector table to the end of .data's initial values");
  figure("static RAM (.data + .bss)",
         static_cast<double>(symbol(image, "_end") - symbol(image, "_sdata")), "bytes");
  figure("peak stack depth", static_cast<double>(top - stats.lowest_stack_pointer), "bytes",
         "_estack less the lowest stack pointer over the run");
  figure("stack reservation", static_cast<double>(symbol(image, "_Min_Stack_Size")), "bytes",
         "_Min_Stack_Size");
  std::printf("detection cycle (median of %zu; cycles = instructions at 84 MHz)\n", records.size());
  figure("cycle period", median(periods), "ms", "score line to score line");
  figure("frame capture", step_median(&CycleFigures::capture_ms), "ms",
         "first sensor read to last LED toggle");
  const auto [fft_min, fft_max] = std::minmax_element(
      steps.begin(), steps.end(),
      [](const CycleFigures& a, const CycleFigures& b) { return a.fft_cycles < b.fft_cycles; });
  const std::string fft_range =
      "data-dependent: " + std::to_string(std::lround(fft_min->fft_cycles)) + " to " +
      std::to_string(std::lround(fft_max->fft_cycles));
  figure("FftCal", step_median(&CycleFigures::fft_cycles), "cycles", fft_range.c_str());
  figure("bin average + value print, per bin", step_median(&CycleFigures::item_cycles), "cycles",
         "software share of each value item, wire time excluded");
  figure("score and accuracy", step_median(&CycleFigures::score_cycles), "cycles",
         "band sum, two pow calls, limits");
  figure("record on the wire", step_median(&CycleFigures::report_ms), "ms",
         "first value byte to the end of the score line");
  std::printf("board\n");
  figure("virtual time", static_cast<double>(stats.virtual_time) / kPicosPerSecond, "s");
  figure("wall time", stats.wall_seconds, "s");
  figure("virtual / wall", stats.ratio(), "");
  figure("instructions", static_cast<double>(stats.instructions), "");
  figure("host speed", static_cast<double>(stats.instructions) / stats.wall_seconds / 1e6, "MIPS",
         "instructions emulated per wall second");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string firmware = argc > 1 ? argv[1] : QUARVEL_TARGET_DIR "/quarvel.elf";
  const long cycles_asked = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 5;
  if (cycles_asked < 2 || cycles_asked > 30) {
    std::fprintf(stderr, "firmware_figures: give 2 to 30 detection cycles, not '%s'.\n", argv[2]);
    return 2;
  }
  try {
    return run(firmware, static_cast<std::size_t>(cycles_asked));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "firmware_figures: %s\n", e.what());
    return 1;
  }
}
