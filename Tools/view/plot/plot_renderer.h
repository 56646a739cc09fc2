// Lays out and draws a whole plot: a title, then the spectrum, waterfall and score panels.
#ifndef QUARVEL_TOOLS_VIEW_PLOT_PLOT_RENDERER_H
#define QUARVEL_TOOLS_VIEW_PLOT_PLOT_RENDERER_H

#include <optional>
#include <stdexcept>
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
  stream::BinRange bins = stream::BinRange::OneSided;
};

void render_plot(cairo_t* cr, const PlotPage& page, const PlotData& data);

// A file name whose extension names no image format.
class PlotFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws PlotFormatError with one sentence unless the path ends in .png, .svg or .pdf.
void check_plot_path(const std::string& path);

// Writes the plot to a file whose extension (.png, .svg, .pdf) chooses the format.
// Throws PlotFormatError when the format is unknown, std::runtime_error with one sentence when
// writing fails.
void write_plot(const std::string& path, const PlotPage& page, const PlotData& data);

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_PLOT_PLOT_RENDERER_H
