#include "stream_fields.h"

#include <optional>
#include <stdexcept>
#include <string_view>

namespace quarvel::e2e {
namespace {

constexpr int kBins = 256;
constexpr int kLearningRecords = 10;

// Reads fixed texts and the numbers between them; every read reports whether the text was
// complete there, and a text that differs from the layout throws.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool literal(std::string_view expected) {
    const std::string_view rest = text_.substr(pos_);
    if (rest.size() < expected.size()) {
      if (expected.substr(0, rest.size()) != rest) {
        fail(expected);
      }
      return false;
    }
    if (rest.substr(0, expected.size()) != expected) {
      fail(expected);
    }
    pos_ += expected.size();
    return true;
  }

  // The text up to `end`, which is consumed too; nullopt if the capture ends first.
  std::optional<std::string> until(std::string_view end) {
    const std::size_t stop = text_.find(end, pos_);
    if (stop == std::string_view::npos) {
      return std::nullopt;
    }
    std::string field(text_.substr(pos_, stop - pos_));
    pos_ = stop + end.size();
    return field;
  }

 private:
  [[noreturn]] void fail(std::string_view expected) const {
    throw std::runtime_error("The report stream leaves its layout at byte " + std::to_string(pos_) +
                             ": expected \"" + std::string(expected) + "\", got \"" +
                             std::string(text_.substr(pos_, 40)) + "\".");
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<std::vector<std::string>> value_line(Cursor& in) {
  std::vector<std::string> values;
  for (int bin = 0; bin < kBins; ++bin) {
    std::optional<std::string> value = in.until(", ");
    if (!value) {
      return std::nullopt;
    }
    values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace

StreamFields split_stream(const std::string& text) {
  StreamFields fields;
  Cursor in(text);
  if (!in.literal("Hello World !!!\r\n")) {
    return fields;
  }
  for (int record = 0; record < kLearningRecords; ++record) {
    std::optional<std::vector<std::string>> values = value_line(in);
    if (!values || !in.literal("\r\n\r\n")) {
      return fields;
    }
    fields.learning.push_back(std::move(*values));
  }
  if (!in.literal("Learning process End. Reference Score is (")) {
    return fields;
  }
  std::optional<std::string> reference = in.until(")\r\n");
  if (!reference) {
    return fields;
  }
  fields.reference_score = *reference;
  for (;;) {
    DetectionFields record;
    std::optional<std::vector<std::string>> values = value_line(in);
    if (!values || !in.literal("\r\n    score = ")) {
      return fields;
    }
    std::optional<std::string> score = in.until("    accuracy = ");
    std::optional<std::string> accuracy = score ? in.until("\r\n\r\n") : std::nullopt;
    if (!accuracy) {
      return fields;
    }
    fields.detections.push_back({std::move(*values), std::move(*score), std::move(*accuracy)});
  }
}

}  // namespace quarvel::e2e
