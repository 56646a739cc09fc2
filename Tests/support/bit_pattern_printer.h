// A printer for the monitor run that writes values as bit patterns instead of text.
#ifndef QUARVEL_TESTS_SUPPORT_BIT_PATTERN_PRINTER_H
#define QUARVEL_TESTS_SUPPORT_BIT_PATTERN_PRINTER_H

#include <cmath>
#include <cstdint>
#include <cstring>

namespace quarvel::test {

// Passes every printed value on as the bit pattern of the float it was widened from, in
// hexadecimal, one print per line: the runs must agree to the last bit, not only in the digits
// the report shows. A NaN is written "nan" whatever its sign: the sign of a NaN made by an
// invalid operation is the FPU's (clear on the M4F, set on x86), not the firmware's.
template <typename Printer>
class BitPatternPrinter {
 public:
  explicit BitPatternPrinter(Printer& out) : out_(out) {}

  void line(const char* text) { out_.line(text); }

  void print(const char* /*format*/, double value) {
    char text[pattern_length + 1];
    write_pattern(value, text);
    out_.line(text);
  }

  void print(const char* /*format*/, double first, double second) {
    char text[2 * pattern_length + 2];
    write_pattern(first, text);
    text[pattern_length] = ' ';
    write_pattern(second, text + pattern_length + 1);
    out_.line(text);
  }

 private:
  static constexpr int pattern_length = 8;

  // Eight hexadecimal digits, or "nan" padded to eight, then a terminating zero.
  static void write_pattern(double widened, char* out) {
    const float value = static_cast<float>(widened);  // exact: it was widened from a float
    if (std::isnan(value)) {
      std::memcpy(out, "nan     ", pattern_length + 1);
      return;
    }
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    constexpr char digits[] = "0123456789abcdef";
    for (int i = pattern_length - 1; i >= 0; i--) {
      out[i] = digits[bits & 0xFU];
      bits >>= 4U;
    }
    out[pattern_length] = '\0';
  }

  Printer& out_;
};

}  // namespace quarvel::test

#endif  // QUARVEL_TESTS_SUPPORT_BIT_PATTERN_PRINTER_H
