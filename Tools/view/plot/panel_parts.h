// Parts shared by the plot's panels: the framed plot area with its axes, extra axes on the
// right and top, line series with gaps at values that cannot be drawn, and legends.
#ifndef QUARVEL_TOOLS_VIEW_PLOT_PANEL_PARTS_H
#define QUARVEL_TOOLS_VIEW_PLOT_PANEL_PARTS_H

#include <string>
#include <vector>

#include "canvas.h"

namespace quarvel::view {

struct Style {
  double font = 12.0;  // base text size; everything else scales with it
};

namespace palette {
inline constexpr Color kText{0.1, 0.1, 0.1};
inline constexpr Color kGrid{0.88, 0.88, 0.88};
inline constexpr Color kReference{0.12, 0.35, 0.75};
inline constexpr Color kDetection{0.90, 0.45, 0.05};
inline constexpr Color kBand{1.0, 0.85, 0.30, 0.28};
inline constexpr Color kMirror{0.55, 0.55, 0.55, 0.35};
inline constexpr Color kScore{0.10, 0.50, 0.25};
inline constexpr Color kAccuracy{0.80, 0.10, 0.25};
}  // namespace palette

struct AxisSpec {
  Axis axis;
  std::vector<double> ticks;
  std::string title;
};

// Frame, ticks and titles of the bottom and left axes, and a grid at the ticks unless the area
// shows an image.
void draw_frame(cairo_t* cr, const Rect& area, const AxisSpec& x, const AxisSpec& y,
                const Style& style, bool grid = true);
// Ticks and title on the right edge, in a colour of their own.
void draw_right_axis(cairo_t* cr, const Rect& area, const AxisSpec& y, const Color& color,
                     const Style& style);
// Ticks and title above the area, e.g. frequencies over a bin axis.
void draw_top_axis(cairo_t* cr, const Rect& area, const AxisSpec& x, const Style& style);

// A polyline through (xs[i], ys[i]); non-finite values leave a gap.
void draw_series(cairo_t* cr, const Axis& x, const Axis& y, const std::vector<double>& xs,
                 const std::vector<double>& ys, const Color& color, double width,
                 bool dots = false);
// A dashed horizontal line across the area at a data value.
void draw_level(cairo_t* cr, const Rect& area, const Axis& y, double value, const Color& color);

struct LegendEntry {
  enum class Mark { Line, Dashed, Box };
  std::string label;
  Color color;
  Mark mark = Mark::Line;
};
// A boxed legend with its top right corner at (right, top).
void draw_legend(cairo_t* cr, double right, double top, const std::vector<LegendEntry>& entries,
                 const Style& style);

// A message in the middle of an empty panel.
void draw_placeholder(cairo_t* cr, const Rect& area, const std::string& text, const Style& style);

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_PLOT_PANEL_PARTS_H
