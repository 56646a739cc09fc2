// The three panels of a plot, each drawn into its plot area (axes and labels go around it).
#ifndef QUARVEL_TOOLS_VIEW_PLOT_PANELS_H
#define QUARVEL_TOOLS_VIEW_PLOT_PANELS_H

#include <optional>
#include <vector>

#include "panel_parts.h"
#include "plot_data.h"

namespace quarvel::view {

// Reference and latest detection average over the bins, the scoring band shaded.
void draw_spectrum_panel(cairo_t* cr, const Rect& area, const PlotData& data,
                         std::optional<double> sample_rate, stream::BinRange bins,
                         const Style& style);
// Every record's spectrum as a row of colours, oldest at the top; colour scale on the right.
void draw_waterfall_panel(cairo_t* cr, const Rect& area, const PlotData& data,
                          stream::BinRange bins, const Style& style);
// Score (left axis, with SCORE_REF) and accuracy (right axis, with its ceiling) per cycle.
void draw_score_panel(cairo_t* cr, const Rect& area, const PlotData& data, const Style& style);

// The bin axis under a spectrum, from bin 0 to the last bin shown.
AxisSpec bin_axis(const Rect& area, stream::BinRange bins);
// The frequencies above it: 0 to half the sample rate over bins 0 to 128, and with the mirror
// a second segment over bins 128 to 255 that runs back down, as the mirrored bins do.
std::vector<AxisSpec> frequency_axes(const Rect& area, double sample_rate, stream::BinRange bins);
void draw_frequency_axis(cairo_t* cr, const Rect& area, double sample_rate, stream::BinRange bins,
                         const Style& style);
// With the mirror shown, its half greyed and named so that it is not read as more spectrum.
void draw_mirror_shade(cairo_t* cr, const Rect& area, const AxisSpec& x, stream::BinRange bins,
                       const Style& style);

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_PLOT_PANELS_H
