// The one-line progress of a live session on standard error: phase, cycle, latest score and
// accuracy, violations. Rewritten in place on a terminal; elsewhere one line whenever the phase
// changes and at most one a second otherwise.
#ifndef QUARVEL_TOOLS_VIEW_LIVE_PROGRESS_LINE_H
#define QUARVEL_TOOLS_VIEW_LIVE_PROGRESS_LINE_H

#include <chrono>
#include <ostream>
#include <string>

#include "stream_parser.h"

namespace quarvel::view {

class ProgressLine {
 public:
  ProgressLine(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

  void update(const stream::StreamEvent& event, const stream::Phase& phase);
  void finish();

 private:
  std::ostream& out_;
  bool terminal_;
  std::string score_ = "-";
  std::string accuracy_ = "-";
  std::uint64_t violations_ = 0;
  stream::Phase::Stage stage_ = stream::Phase::Stage::Waiting;
  std::chrono::steady_clock::time_point last_line_{};
  bool shown_ = false;
};

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_LIVE_PROGRESS_LINE_H
