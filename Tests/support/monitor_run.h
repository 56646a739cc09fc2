// The monitor controller's sequence from the greeting on, over frames handed in instead of
// captured: the firmware's own analysis functions called in main's order, with main's prints and
// stores. Host reference streams and the emulator cross-check both run this, each with its own
// printer. C++17, no heap or exceptions: it builds for the target as well.
#ifndef QUARVEL_TESTS_SUPPORT_MONITOR_RUN_H
#define QUARVEL_TESTS_SUPPORT_MONITOR_RUN_H

#include <algorithm>
#include <cstdint>

#include "app.h"
#include "report_messages.h"

namespace quarvel::test {

// The analysis state as the start-up code leaves it: every global zero.
inline void reset_monitor_state() {
  for (auto& row : z_pow) {
    std::fill_n(row, DATA_INPUT_USER, 0.0f);
  }
  std::fill_n(z_pow_ref, DATA_INPUT_USER, 0.0f);
  std::fill_n(z_pow_ave, DATA_INPUT_USER, 0.0f);
  std::fill_n(z_real, DATA_INPUT_USER, 0.0f);
  std::fill_n(z_imag, DATA_INPUT_USER, 0.0f);
  std::fill_n(WinFunc, DATA_INPUT_USER, 0.0f);
  SCORE_REF = 0.0f;
}

// Printer: line(text) as the line print, print(format, value[, value]) as the formatted print.
// FrameSource: next_frame(z) writes the next frame's 256 Z readings into z.
template <typename FrameSource, typename Printer>
void run_monitor(FrameSource& next_frame, int detection_cycles, Printer& printer) {
  constexpr int rectangular_window = 0;
  std::int16_t readings[DATA_INPUT_USER];
  float z_samples[DATA_INPUT_USER];
  // Frame capture stores each reading as a whole-number float.
  const auto capture = [&]() {
    next_frame(readings);
    for (int i = 0; i < DATA_INPUT_USER; i++) {
      z_samples[i] = static_cast<float>(readings[i]);
    }
  };

  reset_monitor_state();
  printer.line(message::greeting_line);
  WinFuncCal(rectangular_window);

  int co1 = 0;
  for (;;) {
    capture();
    FftCal(z_samples, z_real, z_imag, z_pow[co1]);
    for (int i = 0; i < DATA_INPUT_USER; i++) {
      const float ave = bin_average(i, LEARNING_ITERATIONS);
      printer.print(message::value_item, static_cast<double>(ave));
      z_pow_ref[i] = ave;
    }
    printer.line(message::learning_end_line);
    if (co1 == LEARNING_ITERATIONS - 1) {
      break;
    }
    co1++;
  }

  remove_reference_mean(reference_band_mean());
  compute_reference_score();
  printer.print(message::reference_score, static_cast<double>(SCORE_REF));

  co1 = 0;
  for (int cycle = 0; cycle < detection_cycles; cycle++) {
    capture();
    FftCal(z_samples, z_real, z_imag, z_pow[co1]);
    for (int i = 0; i < DATA_INPUT_USER; i++) {
      const float ave = bin_average(i, DETECTION_ITERATIONS);
      printer.print(message::value_item, static_cast<double>(ave));
      z_pow_ave[i] = ave;
    }
    const float score = detection_score();
    const float accuracy = detection_accuracy(SCORE_REF, score);
    printer.print(message::score_line, static_cast<double>(score), static_cast<double>(accuracy));
    co1 = next_detection_row(co1);
  }
}

}  // namespace quarvel::test

#endif  // QUARVEL_TESTS_SUPPORT_MONITOR_RUN_H
