/*
 * Builds a line from the phase, the latest scores and the violation count on each event, then
 * rewrites or appends it depending on the output.
 */
#include "progress_line.h"

#include "number_format.h"

namespace quarvel::view {

void ProgressLine::update(const stream::StreamEvent& event, const stream::Phase& phase) {
  if (const auto* record = std::get_if<stream::Record>(&event)) {
    // Other records leave the last scores standing; both are "-" until the first detection.
    if (const auto* detection = std::get_if<stream::DetectionRecord>(record)) {
      score_ = stream::format_number(detection->score, stream::kScoreDecimals);
      accuracy_ = stream::format_number(detection->accuracy, stream::kAccuracyDecimals);
    }
  } else {
    ++violations_;
  }
  std::string line = phase.describe();
  if (phase.stage == stream::Phase::Stage::Detecting) {
    line += " | score " + score_ + " | accuracy " + accuracy_;
  }
  line += " | " + std::to_string(violations_) + (violations_ == 1 ? " violation" : " violations");

  const auto now = std::chrono::steady_clock::now();
  if (terminal_) {
    // The carriage return goes back to the line's start, and the escape sequence erases what a
    // longer earlier line left behind.
    out_ << '\r' << line << "\x1b[K" << std::flush;
  } else if (phase.stage != stage_ || now - last_line_ >= std::chrono::seconds(1)) {
    out_ << line << '\n' << std::flush;
    last_line_ = now;
  }
  stage_ = phase.stage;
  shown_ = true;
}

void ProgressLine::finish() {
  // Moves off the rewritten line so that later output starts on its own.
  if (terminal_ && shown_) {
    out_ << '\n' << std::flush;
  }
}

}  // namespace quarvel::view
