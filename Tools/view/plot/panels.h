// The three panels of a plot, each drawn into its plot area (axes and labels go around it).
#ifndef QUARVEL_TOOLS_VIEW_PLOT_PANELS_H
#define QUARVEL_TOOLS_VIEW_PLOT_PANELS_H

#include <optional>

#include "panel_parts.h"
#include "plot_data.h"

namespace quarvel::view {

// Reference and latest detection average over the bins, the scoring band shaded.
void draw_spectrum_panel(cairo_t* cr, const Rect& area, const PlotData& data,
                         std::optional<double> sample_rate, const Style& style);
// Every record's spectrum as a row of colours, oldest at the top; colour scale on the right.
void draw_waterfall_panel(cairo_t* cr, const Rect& area, const PlotData& data, const Style& style);
// Score (left axis, with SCORE_REF) and accuracy (right axis, with its ceiling) per cycle.
void draw_score_panel(cairo_t* cr, const Rect& area, const PlotData& data, const Style& style);

// The bin axis under a spectrum, with frequencies above it when the sample rate is known.
AxisSpec bin_axis(const Rect& area);
void draw_frequency_axis(cairo_t* cr, const Rect& area, double sample_rate, const Style& style);

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_PLOT_PANELS_H
