// Incremental reader of one number in the monitor's fixed-point forms ("%.2f", "%.3f", "%.0f"):
// an optional "-", then "inf", "nan" or an integer part without leading zeros followed, when the
// precision is not zero, by "." and exactly that many digits. Exponents, "+" and padding never
// occur in the stream and are rejected.
#ifndef QUARVEL_TOOLS_STREAM_NUMBER_SCANNER_H
#define QUARVEL_TOOLS_STREAM_NUMBER_SCANNER_H

#include <cstddef>
#include <string>

namespace quarvel::stream {

class NumberScanner {
 public:
  enum class Step {
    Taken,     // the byte belongs to the number
    Complete,  // the number ended before this byte, which belongs to what follows
    Rejected,  // the byte cannot continue the number and the number is not complete
  };

  explicit NumberScanner(int precision = 2) { reset(precision); }

  void reset(int precision);
  Step feed(char byte);
  // Whether the number could end here.
  bool complete() const;
  // The value of a complete number, correctly rounded from its decimal text.
  double value() const;
  // What the scanner would have accepted at this point, for error reports.
  std::string expected() const;
  // The bytes taken so far, as the stream has them: at most a sign, 39 digits, a point and the
  // decimals, or a sign and a word, all printable.
  const std::string& text() const { return text_; }

  // A float's integer part has at most 39 digits (the largest float is about 3.4e38).
  static constexpr std::size_t kMaxIntegerDigits = 39;

  // Whether a byte can start a number.
  static bool starts_number(char byte) {
    return byte == '-' || byte == 'i' || byte == 'n' || (byte >= '0' && byte <= '9');
  }

 private:
  Step take(char byte);

  enum class State { Start, AfterSign, Word, LeadingZero, IntegerDigits, Point, Fraction, Done };

  int precision_ = 2;
  State state_ = State::Start;
  bool negative_ = false;
  const char* word_ = nullptr;  // "inf" or "nan" while reading one
  std::size_t word_pos_ = 0;
  std::size_t integer_digits_ = 0;
  int fraction_digits_ = 0;
  std::string digits_;  // the numeric text without sign, for conversion
  std::string text_;
};

}  // namespace quarvel::stream

#endif  // QUARVEL_TOOLS_STREAM_NUMBER_SCANNER_H
