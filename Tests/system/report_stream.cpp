#include "report_stream.h"

#include <regex>
#include <string_view>

namespace quarvel::test {
namespace {

constexpr std::size_t kBins = 256;
constexpr std::size_t kLearningRecords = 10;

class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  // What is left is a prefix of `literal`: the capture ended inside it.
  bool cut_in(std::string_view literal) const {
    return literal.substr(0, text_.size() - pos_) == std::string_view(text_).substr(pos_);
  }
  bool literal(std::string_view expected) {
    if (std::string_view(text_).substr(pos_, expected.size()) != expected)
      return false;
    pos_ += expected.size();
    return true;
  }
  // Characters up to (not including) `end`, which must follow; false if it never comes.
  bool until(char end, std::string& out) {
    const std::size_t stop = text_.find(end, pos_);
    if (stop == std::string::npos)
      return false;
    out = text_.substr(pos_, stop - pos_);
    pos_ = stop;
    return true;
  }
  std::string rest() const { return text_.substr(pos_); }
  std::string where() const {
    return "at byte " + std::to_string(pos_) + ": \"" + text_.substr(pos_, 40) + "\"";
  }

 private:
  const std::string& text_;
  std::size_t pos_ = 0;
};

bool is_number(const std::string& text, int decimals) {
  static const std::regex two(R"(-?((0|[1-9]\d*)\.\d{2}|inf|nan))");
  static const std::regex three(R"(-?((0|[1-9]\d*)\.\d{3}|inf|nan))");
  static const std::regex whole(R"(-?(0|[1-9]\d*|inf|nan))");
  return std::regex_match(text, decimals == 2 ? two : decimals == 3 ? three : whole);
}

// Outcome of reading one part: read, cut off by the end of the capture, or broken.
enum class Part { Read, Cut, Broken };

Part read_number(Reader& in, char end, int decimals, std::string& out) {
  static const std::regex started(R"(-?[0-9.]*|-?i(n)?|-?n(a)?)");
  if (!in.until(end, out))
    return std::regex_match(in.rest(), started) ? Part::Cut : Part::Broken;
  return is_number(out, decimals) ? Part::Read : Part::Broken;
}

Part read_values(Reader& in, std::vector<std::string>& values) {
  for (std::size_t i = 0; i < kBins; ++i) {
    std::string value;
    const Part part = read_number(in, ',', 2, value);
    if (part != Part::Read)
      return part;
    if (!in.literal(", "))
      return in.cut_in(", ") ? Part::Cut : Part::Broken;
    values.push_back(value);
  }
  return Part::Read;
}

Part expect(Reader& in, std::string_view literal) {
  if (in.literal(literal))
    return Part::Read;
  return in.cut_in(literal) ? Part::Cut : Part::Broken;
}

Part read_detection(Reader& in, DetectionRecord& record) {
  if (Part p = read_values(in, record.values); p != Part::Read)
    return p;
  if (Part p = expect(in, "\r\n    score = "); p != Part::Read)
    return p;
  if (Part p = read_number(in, ' ', 3, record.score); p != Part::Read)
    return p;
  if (Part p = expect(in, "    accuracy = "); p != Part::Read)
    return p;
  if (Part p = read_number(in, '\r', 0, record.accuracy); p != Part::Read)
    return p;
  return expect(in, "\r\n\r\n");
}

void read_identity_errors(Reader& in, ReportStream& stream) {
  while (!in.at_end()) {
    std::string digits;
    const Part start = expect(in, "Error: who_am_i not recognized (");
    if (start == Part::Broken)
      stream.error = "not an identity line " + in.where();
    if (start != Part::Read || !in.until(')', digits))
      return;
    if (!std::regex_match(digits, std::regex("[0-9a-f]{2}")) ||
        (!stream.identity.empty() && digits != stream.identity)) {
      stream.error = "bad identity digits " + in.where();
      return;
    }
    stream.identity = digits;
    const Part end = expect(in, ")\r\n");
    if (end == Part::Broken)
      stream.error = "identity line broken " + in.where();
    if (end != Part::Read)
      return;
    ++stream.identity_errors;
  }
}

void read_monitor(Reader& in, ReportStream& stream) {
  const auto broken = [&](Part part, const char* what) {
    if (part == Part::Broken)
      stream.error = std::string(what) + " " + in.where();
    return part != Part::Read;
  };
  if (broken(expect(in, "Hello World !!!\r\n"), "greeting"))
    return;
  stream.greeting = true;
  for (std::size_t r = 0; r < kLearningRecords; ++r) {
    std::vector<std::string> values;
    if (broken(read_values(in, values), "learning values"))
      return;
    if (broken(expect(in, "\r\n\r\n"), "learning record end"))
      return;
    stream.learning.push_back(std::move(values));
  }
  std::string score;
  if (broken(expect(in, "Learning process End. Reference Score is ("), "reference line"))
    return;
  if (broken(read_number(in, ')', 3, score), "reference score"))
    return;
  if (broken(expect(in, ")\r\n"), "reference line end"))
    return;
  stream.reference_score = score;
  while (!in.at_end()) {
    DetectionRecord record;
    if (broken(read_detection(in, record), "detection record"))
      return;
    stream.detections.push_back(std::move(record));
  }
}

}  // namespace

ReportStream parse_report_stream(const std::string& text) {
  ReportStream stream;
  Reader in(text);
  if (text.starts_with("Error")) {
    read_identity_errors(in, stream);
  } else {
    read_monitor(in, stream);
  }
  return stream;
}

}  // namespace quarvel::test
