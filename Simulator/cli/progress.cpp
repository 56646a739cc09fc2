#include "cli/progress.h"

#include <cstdio>

namespace quarvel::cli {
namespace {

constexpr sim::Picoseconds kInPlaceInterval = sim::kPicosPerSecond / 4;

}  // namespace

Progress::Progress(std::ostream& out, Style style) : out_(out), style_(style), next_(interval()) {}

sim::Picoseconds Progress::interval() const {
  return style_ == Style::InPlace ? kInPlaceInterval : sim::kPicosPerSecond;
}

void Progress::update(const sim::BoardStats& stats) {
  if (style_ == Style::Summary || stats.virtual_time < next_) {
    return;
  }
  if (style_ == Style::BetweenLines && !at_line_start_) {
    return;
  }
  write(stats);
  next_ = (stats.virtual_time / interval() + 1) * interval();
}

void Progress::write(const sim::BoardStats& stats) {
  char text[96];
  std::snprintf(text, sizeof text, "[quarvel-board %.1f s virtual, %.1f s wall, ratio %.1f]",
                static_cast<double>(stats.virtual_time) / sim::kPicosPerSecond, stats.wall_seconds,
                stats.ratio());
  if (style_ == Style::InPlace) {
    out_ << '\r' << text << "\x1b[K" << std::flush;
  } else {
    out_ << text << '\n' << std::flush;
  }
  shown_ = true;
}

void Progress::finish(const sim::BoardStats& stats) {
  if (style_ == Style::Summary) {
    write(stats);
  } else if (style_ == Style::InPlace && shown_) {
    out_ << "\r\x1b[K" << std::flush;
  }
}

}  // namespace quarvel::cli
