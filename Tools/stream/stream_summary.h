// Running totals of a stream: records of each kind, violations, and where the stream stands.
#ifndef QUARVEL_TOOLS_STREAM_STREAM_SUMMARY_H
#define QUARVEL_TOOLS_STREAM_STREAM_SUMMARY_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "stream_parser.h"

namespace quarvel::stream {

class StreamSummary {
 public:
  void add(const StreamEvent& event);
  // At the end of the stream: where the parser stands and whether the last record was cut off.
  void close(const Phase& phase, std::uint64_t bytes, std::optional<Truncation> truncation);

  std::uint64_t records(RecordKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }
  std::uint64_t records() const;
  std::uint64_t violations() const { return violations_; }
  std::uint64_t other_lines() const { return other_lines_; }
  const std::optional<Violation>& first_violation() const { return first_violation_; }
  // Whole and in order, with at least one record; a cut-off last record is allowed, since a
  // capture of a running board ends wherever it was stopped.
  bool valid() const { return violations_ == 0 && records() > 0; }

  // One line: "valid: 16 records (1 greeting, 10 learning, 1 reference, 4 detection), ...", with
  // "3 other lines" after the records when there are any.
  std::string describe() const;

 private:
  std::array<std::uint64_t, 5> counts_{};
  std::uint64_t violations_ = 0;
  std::uint64_t other_lines_ = 0;
  std::optional<Violation> first_violation_;
  Phase phase_;
  std::uint64_t bytes_ = 0;
  std::optional<Truncation> truncation_;
};

}  // namespace quarvel::stream

#endif  // QUARVEL_TOOLS_STREAM_STREAM_SUMMARY_H
