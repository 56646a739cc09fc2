/*
 * Prints a run's virtual time, wall time and ratio as a progress line. The update and hold paths
 * decide whether a line may appear now, then share write, which records whether a later call must
 * erase or replace it.
 */
#include "cli/progress.h"

#include <cstdio>

namespace quarvel::cli {
namespace {

constexpr sim::Picoseconds kInPlaceInterval = sim::kPicosPerSecond / 4;

}  // namespace

// interval() reads style_, so style_ must stay declared before next_.
Progress::Progress(std::ostream& out, Style style) : out_(out), style_(style), next_(interval()) {}

sim::Picoseconds Progress::interval() const {
  return style_ == Style::InPlace ? kInPlaceInterval : sim::kPicosPerSecond;
}

void Progress::update(const sim::BoardStats& stats) {
  if (style_ == Style::Summary || (stats.virtual_time < next_ && !held_)) {
    return;
  }
  // next_ stays put here, so the overdue line is tried again on each update until the stream ends
  // its line.
  if (style_ == Style::BetweenLines && !at_line_start_) {
    return;
  }
  write(stats);
  // Rounds up to the next whole interval, skipping missed ones: in place, 0.6 s gives (2 + 1) *
  // 0.25 = 0.75 s.
  next_ = (stats.virtual_time / interval() + 1) * interval();
}

void Progress::hold(const sim::BoardStats& stats, const char* why) {
  if (style_ == Style::Summary || (style_ == Style::BetweenLines && !at_line_start_)) {
    return;
  }
  write(stats, why);
}

void Progress::note(const std::string& line) {
  if (style_ == Style::InPlace && shown_) {
    out_ << "\r\x1b[K";
  }
  out_ << line << '\n' << std::flush;
}

void Progress::write(const sim::BoardStats& stats, const char* why) {
  char text[160];
  // A long `why` is cut to fit the buffer.
  std::snprintf(text, sizeof text, "[quarvel-board %.1f s virtual, %.1f s wall, ratio %.1f%s%s]",
                static_cast<double>(stats.virtual_time) / sim::kPicosPerSecond, stats.wall_seconds,
                stats.ratio(), why == nullptr ? "" : "; ", why == nullptr ? "" : why);
  if (style_ == Style::InPlace) {
    out_ << '\r' << text << "\x1b[K" << std::flush;
  } else {
    out_ << text << '\n' << std::flush;
  }
  shown_ = true;
  held_ = why != nullptr;
}

void Progress::finish(const sim::BoardStats& stats) {
  if (style_ == Style::Summary) {
    write(stats);
  } else if (style_ == Style::InPlace && shown_) {
    out_ << "\r\x1b[K" << std::flush;
  }
}

}  // namespace quarvel::cli
