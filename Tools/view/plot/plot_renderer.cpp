/*
 * Paints a white page with two heading lines, then stacks three panels that share one left edge
 * and width. Each area is placed from the bottom edge of the one before it, so the order of the
 * blocks matters.
 */
#include "plot_renderer.h"

#include <algorithm>

#include "panels.h"

namespace quarvel::view {

void render_plot(cairo_t* cr, const PlotPage& page, const PlotData& data) {
  // All spacing is a multiple of this size: a page 900 high gets about 14.5, and very low or tall
  // pages stop at 9 and 20.
  const Style style{std::clamp(page.height / 62.0, 9.0, 20.0)};
  const double f = style.font;
  set_color(cr, {1, 1, 1});
  cairo_paint(cr);

  draw_text(cr, f * 1.2, f * 1.8, page.title, f * 1.35);
  draw_text(cr, f * 1.2, f * 3.3, page.subtitle, f * 0.95, Align::Left, {0.35, 0.35, 0.35});

  // Room around the plot areas for tick labels and axis titles.
  const double left = f * 6.5;
  const double right = f * 8.5;
  const double top_axis = page.sample_rate ? f * 3.2 : 0.0;
  const double below = f * 3.6;
  const double gap = f * 1.2;
  const double top = f * 4.6;
  // The deductions come to 24.7 font sizes with a sample rate and 18.3 without. The rest is split
  // 0.38, 0.32 and 0.30, which sum to 1, so a margin changed in the layout has to change here too.
  const double usable = page.height - top - 2 * top_axis - 3 * below - 2 * gap - f * 0.5;
  const double width = page.width - left - right;

  Rect area{left, top + top_axis, width, usable * 0.38};
  draw_spectrum_panel(cr, area, data, page.sample_rate, page.bins, style);
  area = {left, area.bottom() + below + gap + top_axis, width, usable * 0.32};
  draw_waterfall_panel(cr, area, data, page.bins, style);
  if (page.sample_rate) {
    draw_frequency_axis(cr, area, *page.sample_rate, page.bins, style);
  }
  area = {left, area.bottom() + below + gap, width, usable * 0.30};
  draw_score_panel(cr, area, data, style);
}

}  // namespace quarvel::view
