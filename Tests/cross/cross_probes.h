// The cross-check's sections after the scenarios: every window table as bit patterns, and a set
// of values through the report's number formats. Shared by the image (C++17, target) and the
// host test.
#ifndef QUARVEL_TESTS_CROSS_CROSS_PROBES_H
#define QUARVEL_TESTS_CROSS_CROSS_PROBES_H

#include <cfloat>
#include <limits>

#include "app.h"
#include "bit_pattern_printer.h"
#include "report_messages.h"

namespace quarvel::test {

inline constexpr char window_tables_title[] = "== cross: window tables ==\r";

// The window table of every shape code, as bit patterns: the firmware selects only the
// rectangle, but the other shapes' double-precision cosines are where two maths libraries may
// part in the last bit.
template <typename Printer>
void print_window_tables(Printer& printer) {
  constexpr int last_shape = 5;
  BitPatternPrinter<Printer> bits(printer);
  for (int shape = 0; shape <= last_shape; shape++) {
    WinFuncCal(shape);
    for (const float weight : WinFunc) {
      bits.print(message::value_item, static_cast<double>(weight));
    }
  }
}

inline constexpr char format_probe_title[] = "== cross: number formats ==\r";

// Values where two formatters are most likely to part: exact ties at two, three and zero
// decimals, signed zeros, values that round to zero, the largest and smallest magnitudes,
// infinities and a NaN made at run time by an invalid operation.
template <typename Printer>
void print_format_probes(Printer& printer) {
  // Volatile: the NaN must come from the FPU's subtraction, not from the compiler.
  volatile float infinity = std::numeric_limits<float>::infinity();
  const float probes[] = {0.125f,
                          0.375f,
                          -0.125f,
                          0.0625f,
                          -0.0625f,
                          2.5f,
                          3.5f,
                          0.5f,
                          1.5f,
                          99.5f,
                          100.0f,
                          -0.004f,
                          -0.0f,
                          0.0f,
                          0.005f,
                          2.675f,
                          1.0e20f,
                          FLT_MAX,
                          -FLT_MAX,
                          FLT_MIN,
                          -FLT_MIN,
                          4.0e-45f,
                          385.25f,
                          -451.5f,
                          1.0f / 3.0f,
                          123456.789f,
                          infinity,
                          -infinity,
                          infinity - infinity};
  for (const float value : probes) {
    printer.print(message::value_item, static_cast<double>(value));
    printer.print(message::score_line, static_cast<double>(value), static_cast<double>(value));
  }
}

}  // namespace quarvel::test

#endif  // QUARVEL_TESTS_CROSS_CROSS_PROBES_H
