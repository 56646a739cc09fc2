/*
 * Feeds the captured bytes once through the stream parser and sorts the resulting events into a
 * BoardStream. Records are dispatched by type through Collector, which formats the parsed numbers
 * back to text; violations go to the error field.
 */
#include "board_stream.h"

#include <variant>

#include "number_format.h"
#include "stream_parser.h"

namespace quarvel::test {
namespace {

std::vector<std::string> value_texts(const stream::Spectrum& values) {
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (const double value : values) {
    texts.push_back(stream::format_number(value, stream::kValueDecimals));
  }
  return texts;
}

// Files each record where BoardStream keeps it.
struct Collector {
  BoardStream& out;

  void operator()(const stream::Greeting&) const { out.greeting = true; }
  void operator()(const stream::LearningRecord& r) const {
    out.learning.push_back(value_texts(r.values));
  }
  void operator()(const stream::ReferenceLine& r) const {
    out.reference_score = stream::format_number(r.score_ref, stream::kScoreDecimals);
  }
  void operator()(const stream::DetectionRecord& r) const {
    out.detections.push_back(
        {value_texts(r.values), stream::format_number(r.score, stream::kScoreDecimals),
         stream::format_number(r.accuracy, stream::kAccuracyDecimals), r.position});
  }
  void operator()(const stream::IdentityErrorLine& r) const {
    out.identities.push_back(r.identity);
  }
};

}  // namespace

BoardStream read_board_stream(std::string_view bytes) {
  BoardStream out;
  stream::StreamParser parser;
  for (const stream::StreamEvent& event : parser.feed(bytes)) {
    if (const auto* record = std::get_if<stream::Record>(&event)) {
      // The temporary Collector holds only a reference, so each visit writes straight into out.
      std::visit(Collector{out}, *record);
    } else if (out.error.empty()) {
      // Only the first violation is kept; records the parser delivers after it are still
      // collected.
      out.error = std::get<stream::Violation>(event).describe();
    }
  }
  return out;
}

}  // namespace quarvel::test
