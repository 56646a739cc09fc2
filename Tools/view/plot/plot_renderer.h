// Lays out and draws a whole plot: a title, then the spectrum, waterfall and score panels.
#ifndef QUARVEL_TOOLS_VIEW_PLOT_PLOT_RENDERER_H
#define QUARVEL_TOOLS_VIEW_PLOT_PLOT_RENDERER_H

#include <optional>
#include <string>

#include <cairo.h>

#include "plot_data.h"

namespace quarvel::view {

struct PlotPage {
  double width = 1200;
  double height = 900;
  std::string title;
  std::string subtitle;
  std::optional<double> sample_rate;
};

void render_plot(cairo_t* cr, const PlotPage& page, const PlotData& data);

// Writes the plot to a file whose extension (.png, .svg, .pdf) chooses the format.
// Throws std::runtime_error with one sentence when the format is unknown or writing fails.
void write_plot(const std::string& path, const PlotPage& page, const PlotData& data);

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_PLOT_PLOT_RENDERER_H
