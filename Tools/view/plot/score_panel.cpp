/*
 * Plots score and accuracy per detection cycle over one shared x axis, with the score scale on the
 * left and a fixed accuracy scale on the right. One pass over the cycles splits them into parallel
 * vectors and finds the finite score range; the axes come from that, then the frame, the clipped
 * lines and last the legend.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "number_format.h"
#include "panels.h"

namespace quarvel::view {

void draw_score_panel(cairo_t* cr, const Rect& area, const PlotData& data, const Style& style) {
  if (data.cycles.empty()) {
    draw_placeholder(cr, area, "no detection record yet", style);
    return;
  }
  std::vector<double> cycles;
  std::vector<double> scores;
  std::vector<double> accuracies;
  double low = std::numeric_limits<double>::infinity();
  // Starting from an inverted, infinite range lets the first finite score set both ends.
  double high = -low;
  for (const CycleResult& result : data.cycles) {
    cycles.push_back(static_cast<double>(result.cycle));
    scores.push_back(result.score);
    accuracies.push_back(result.accuracy);
    if (std::isfinite(result.score)) {
      low = std::min(low, result.score);
      high = std::max(high, result.score);
    }
  }
  // Including the reference keeps its dashed line within the axis even when all scores lie far
  // from it.
  if (data.score_ref && std::isfinite(*data.score_ref)) {
    low = std::min(low, *data.score_ref);
    high = std::max(high, *data.score_ref);
  }
  // low is still infinite when neither a score nor the reference was finite; nice_range then
  // widens 0 to the range -1 to 1.
  if (!std::isfinite(low)) {
    low = high = 0.0;  // every score NaN
  }

  const double first = cycles.front();
  // Takes the first and last entries as the ends, so cycles should arrive in ascending order. A
  // single cycle 7 gets last = 8, and the axis runs from 6.5 to 8.5.
  const double last = std::max(cycles.back(), first + 1.0);
  const AxisSpec x{Axis(first - 0.5, last + 0.5, area.x, area.right()), nice_ticks(first, last, 8),
                   "detection cycle"};
  const auto [y_low, y_high] = nice_range(low, high, 5);
  // Passing the bottom edge first makes larger values go up, since device y grows downward.
  const AxisSpec score{Axis(y_low, y_high, area.bottom(), area.y), nice_ticks(y_low, y_high, 5),
                       "score"};
  // A little headroom over the ceiling so that points at 100 stay visible.
  const AxisSpec accuracy{Axis(0.0, 110.0, area.bottom(), area.y), nice_ticks(0.0, 100.0, 5),
                          "accuracy (0 to 100)"};
  draw_frame(cr, area, x, score, style);
  draw_right_axis(cr, area, accuracy, palette::kAccuracy, style);

  cairo_save(cr);
  cairo_rectangle(cr, area.x, area.y, area.width, area.height);
  // Keeps lines and dots inside the frame; tick labels and titles lie outside it, so they are
  // drawn before the clip.
  cairo_clip(cr);
  std::vector<LegendEntry> legend{{"score", palette::kScore}};
  if (data.score_ref) {
    if (std::isfinite(*data.score_ref)) {
      draw_level(cr, area, score.axis, *data.score_ref, palette::kScore);
    }
    legend.push_back({"SCORE_REF " + stream::format_number(*data.score_ref, stream::kScoreDecimals),
                      palette::kScore, LegendEntry::Mark::Dashed});
  }
  draw_level(cr, area, accuracy.axis, 100.0, palette::kAccuracy);
  // Beyond 200 cycles the dots are left out, and a lone finite point between gaps no longer shows.
  const bool dots = cycles.size() <= 200;
  draw_series(cr, x.axis, score.axis, cycles, scores, palette::kScore, 1.6, dots);
  draw_series(cr, x.axis, accuracy.axis, cycles, accuracies, palette::kAccuracy, 1.6, dots);
  // Ends the clip before the legend, which is drawn last so that its box lies over the lines.
  cairo_restore(cr);
  legend.push_back({"accuracy", palette::kAccuracy});
  legend.push_back({"accuracy ceiling 100", palette::kAccuracy, LegendEntry::Mark::Dashed});
  draw_legend(cr, area.right() - style.font * 0.5, area.y + style.font * 0.5, legend, style);
}

}  // namespace quarvel::view
