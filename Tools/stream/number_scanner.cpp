/*
 * Reads one printed number byte by byte with a small state machine that never looks ahead. The
 * caller sets the decimals with reset, offers bytes through feed until one comes back Complete or
 * Rejected, and may then ask for value or expected. Even a number with a fixed end needs the
 * following byte to be reported Complete, and that byte is not taken. Sign, digits and raw text
 * are kept apart, so the value is converted once, at the end.
 */
#include "number_scanner.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace quarvel::stream {
namespace {

bool is_digit(char byte) {
  return byte >= '0' && byte <= '9';
}

// word_ points at one of these two arrays and value() tells them apart by that address, so no
// other copy of the words may be assigned to it.
constexpr char kInf[] = "inf";
constexpr char kNan[] = "nan";
constexpr std::size_t kWordLength = 3;

}  // namespace

void NumberScanner::reset(int precision) {
  precision_ = precision;
  state_ = State::Start;
  negative_ = false;
  word_ = nullptr;
  word_pos_ = 0;
  integer_digits_ = 0;
  fraction_digits_ = 0;
  digits_.clear();
  text_.clear();
}

bool NumberScanner::complete() const {
  switch (state_) {
    case State::Done:
      return true;
    case State::LeadingZero:
    case State::IntegerDigits:
      return precision_ == 0;
    default:
      return false;
  }
}

// A rejected byte changes no state, so expected() called afterwards still names what was wanted in
// its place.
NumberScanner::Step NumberScanner::feed(char byte) {
  const Step step = take(byte);
  if (step == Step::Taken) {
    text_ += byte;
  }
  return step;
}

NumberScanner::Step NumberScanner::take(char byte) {
  const auto take_integer_digit = [&](State next) {
    digits_ += byte;
    ++integer_digits_;
    state_ = next;
    return Step::Taken;
  };
  switch (state_) {
    case State::Start:
      if (byte == '-') {
        negative_ = true;
        state_ = State::AfterSign;
        return Step::Taken;
      }
      [[fallthrough]];
    case State::AfterSign:
      if (byte == 'i' || byte == 'n') {
        word_ = byte == 'i' ? kInf : kNan;
        word_pos_ = 1;
        state_ = State::Word;
        return Step::Taken;
      }
      // A zero closes the integer part: with two decimals "0.50" is read, while "00.50" is
      // rejected at its second zero.
      if (byte == '0') {
        return take_integer_digit(State::LeadingZero);
      }
      if (is_digit(byte)) {
        return take_integer_digit(State::IntegerDigits);
      }
      return Step::Rejected;
    case State::Word:
      if (byte != word_[word_pos_]) {
        return Step::Rejected;
      }
      if (++word_pos_ == kWordLength) {
        state_ = State::Done;
      }
      return Step::Taken;
    case State::IntegerDigits:
      if (is_digit(byte)) {
        if (integer_digits_ == kMaxIntegerDigits) {
          return Step::Rejected;
        }
        return take_integer_digit(State::IntegerDigits);
      }
      [[fallthrough]];
    case State::LeadingZero:
      // With no decimals, any byte ends the number here, even a digit after a leading zero: "05"
      // yields 0 and leaves the 5 to the caller.
      if (precision_ == 0) {
        return Step::Complete;
      }
      if (byte != '.') {
        return Step::Rejected;
      }
      digits_ += byte;
      state_ = State::Point;
      return Step::Taken;
    case State::Point:
    case State::Fraction:
      if (!is_digit(byte)) {
        return Step::Rejected;
      }
      digits_ += byte;
      // With precision 2, "3.14" goes to Fraction on the 1 and to Done on the 4.
      state_ = ++fraction_digits_ == precision_ ? State::Done : State::Fraction;
      return Step::Taken;
    case State::Done:
      return Step::Complete;
  }
  return Step::Rejected;
}

double NumberScanner::value() const {
  double magnitude = 0.0;
  if (word_ == kInf) {
    magnitude = std::numeric_limits<double>::infinity();
  } else if (word_ == kNan) {
    magnitude = std::numeric_limits<double>::quiet_NaN();
  } else {
    std::from_chars(digits_.data(), digits_.data() + digits_.size(), magnitude);
  }
  // The sign is applied last because digits_ lacks it; this keeps "-0.00" as negative zero and
  // preserves the sign of "-nan".
  return std::copysign(magnitude, negative_ ? -1.0 : 1.0);
}

std::string NumberScanner::expected() const {
  switch (state_) {
    case State::Start:
      return "a number (a digit, \"-\", \"inf\" or \"nan\")";
    case State::AfterSign:
      return "a digit, \"inf\" or \"nan\" after \"-\"";
    case State::Word:
      return std::string("\"") + word_[word_pos_] + "\" of \"" + word_ + "\"";
    case State::LeadingZero:
      return "\".\" after the integer part 0 (no leading zeros)";
    case State::IntegerDigits:
      if (integer_digits_ == kMaxIntegerDigits) {
        return precision_ == 0 ? "the end of the number (a float has at most 39 integer digits)"
                               : "\".\" (a float has at most 39 integer digits)";
      }
      return precision_ == 0 ? "a digit or the end of the number" : "a digit or \".\"";
    case State::Point:
    case State::Fraction:
      return "digit " + std::to_string(fraction_digits_ + 1) + " of " + std::to_string(precision_) +
             " after the point";
    case State::Done:
      break;
  }
  return "the end of the number";
}

}  // namespace quarvel::stream
