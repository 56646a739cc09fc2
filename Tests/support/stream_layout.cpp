/*
 * Splits a report stream into its learning records, reference score and detection records,
 * checking every byte against the expected layout on the way. A cursor moves through the text by
 * fixed literals and numbers; the first read that does not fit ends the parse and leaves its
 * position and reason as the error. Numbers are kept as text, so their exact printed digits
 * survive.
 */
#include "stream_layout.h"

#include <utility>

namespace quarvel::test {

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return out;
}

namespace {

constexpr int kBins = 256;
constexpr int kLearningRecords = 10;

// "%.nf" text of a finite value, or inf, -inf, nan.
bool is_number(std::string_view text, int decimals) {
  // "-nan" is refused: once its sign is stripped it has no decimal point or digits.
  if (text == "inf" || text == "-inf" || text == "nan") {
    return true;
  }
  if (!text.empty() && text.front() == '-') {
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  const std::string_view whole = decimals == 0 ? text : text.substr(0, point);
  // For "12.50" with 2 decimals the point is at 2, and 5 - 2 - 1 = 2 digits follow it.
  if (decimals > 0 && (point == std::string_view::npos ||
                       text.size() - point - 1 != static_cast<std::size_t>(decimals))) {
    return false;
  }
  const std::string_view digits = decimals == 0 ? text : text.substr(point + 1);
  const auto all_digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // A leading zero is allowed only as the single whole digit: "0.50" and "-0.00" pass, "00.50"
  // does not.
  return all_digits(whole) && all_digits(digits) && (whole.size() == 1 || whole.front() != '0');
}

// Stream text in quotes for a failure message.
std::string quoted(std::string_view text) {
  std::string out(1, '"');
  out += escaped(text);
  out += '"';
  return out;
}

// Reads fixed texts and the numbers between them; a read that does not fit says where and why.
class Cursor {
 public:
  // The cursor only views the text, which must outlive it. The position moves on success alone, so
  // an error names the byte where the failed read began.
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  std::size_t offset() const { return pos_; }
  const std::string& error() const { return error_; }

  bool literal(std::string_view expected) {
    if (!text_.substr(pos_).starts_with(expected)) {
      return fail(quoted(expected));
    }
    pos_ += expected.size();
    return true;
  }

  // A number with `decimals` decimals up to `end`, which is consumed too.
  bool number(int decimals, std::string_view end, std::string& out) {
    // Takes the nearest terminator; without one the text is left empty and the read fails with out
    // untouched.
    const std::size_t stop = text_.find(end, pos_);
    const std::string_view text =
        text_.substr(pos_, stop == std::string_view::npos ? 0 : stop - pos_);
    if (stop == std::string_view::npos || !is_number(text, decimals)) {
      return fail("a number with " + std::to_string(decimals) + " decimals, then " + quoted(end));
    }
    out = text;
    pos_ = stop + end.size();
    return true;
  }

 private:
  bool fail(const std::string& expected) {
    error_ = "byte " + std::to_string(pos_) + ": expected " + expected + ", found " +
             quoted(text_.substr(pos_, 40));
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

bool value_line(Cursor& in, std::vector<std::string>& values) {
  values.resize(kBins);
  // The last value also ends in ", ". If a line has only 255, the next read starts at the line
  // break and fails as not a number.
  for (std::string& value : values) {
    if (!in.number(2, ", ", value)) {
      return false;
    }
  }
  return true;
}

bool read_layout(Cursor& in, StreamLayout& layout) {
  if (!in.literal("Hello World !!!\r\n")) {
    return false;
  }
  for (int r = 0; r < kLearningRecords; ++r) {
    std::vector<std::string> values;
    if (!value_line(in, values) || !in.literal("\r\n\r\n")) {
      return false;
    }
    layout.learning.push_back(std::move(values));
    // Offset just past the record. Learning records come first, so detection k ends at
    // record_ends[10 + k].
    layout.record_ends.push_back(in.offset());
  }
  if (!in.literal("Learning process End. Reference Score is (") ||
      !in.number(3, ")\r\n", layout.reference_score)) {
    return false;
  }
  // No detections at all is valid, but a record cut short fails the parse.
  while (!in.at_end()) {
    LayoutDetection record;
    if (!value_line(in, record.values) || !in.literal("\r\n    score = ") ||
        !in.number(3, "    accuracy = ", record.score) ||
        !in.number(0, "\r\n\r\n", record.accuracy)) {
      return false;
    }
    layout.detections.push_back(std::move(record));
    layout.record_ends.push_back(in.offset());
  }
  return true;
}

}  // namespace

StreamLayout split_stream(std::string_view stream) {
  StreamLayout layout;
  Cursor in(stream);
  if (!read_layout(in, layout)) {
    // Records completed before the failure stay in the layout beside the error.
    layout.error = in.error();
  }
  return layout;
}

}  // namespace quarvel::test
