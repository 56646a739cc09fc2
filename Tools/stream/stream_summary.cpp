#include "stream_summary.h"

#include <numeric>

namespace quarvel::stream {

void StreamSummary::add(const StreamEvent& event) {
  if (const auto* record = std::get_if<Record>(&event)) {
    ++counts_[static_cast<std::size_t>(kind_of(*record))];
    return;
  }
  if (std::holds_alternative<OtherLine>(event)) {
    ++other_lines_;
    return;
  }
  if (violations_++ == 0) {
    first_violation_ = std::get<Violation>(event);
  }
}

void StreamSummary::close(const Phase& phase, std::uint64_t bytes,
                          std::optional<Truncation> truncation) {
  phase_ = phase;
  bytes_ = bytes;
  truncation_ = std::move(truncation);
}

std::uint64_t StreamSummary::records() const {
  return std::accumulate(counts_.begin(), counts_.end(), std::uint64_t{0});
}

std::string StreamSummary::describe() const {
  std::string text = valid() ? "valid" : records() == 0 ? "invalid (no whole record)" : "invalid";
  text += ": " + std::to_string(records()) + " records (";
  const RecordKind kinds[] = {RecordKind::Greeting, RecordKind::Learning, RecordKind::Reference,
                              RecordKind::Detection, RecordKind::IdentityError};
  const char* separator = "";
  for (const RecordKind kind : kinds) {
    text += separator + std::to_string(records(kind)) + " " + std::string(kind_name(kind));
    separator = ", ";
  }
  text += "), ";
  if (other_lines_ > 0) {
    text += std::to_string(other_lines_) + (other_lines_ == 1 ? " other line, " : " other lines, ");
  }
  text += std::to_string(violations_) + (violations_ == 1 ? " violation" : " violations");
  text += ", phase " + phase_.describe() + ", " + std::to_string(bytes_) + " bytes";
  if (truncation_) {
    text += ", last record cut off (record " + std::to_string(truncation_->record) + " from byte " +
            std::to_string(truncation_->offset) + ")";
  }
  return text;
}

}  // namespace quarvel::stream
