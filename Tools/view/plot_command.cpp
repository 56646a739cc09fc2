#include <stdexcept>

#include "commands.h"
#include "plot/plot_renderer.h"
#include "stop_signal.h"

namespace quarvel::view {

int run_plot(const SourceOptions& source, const PlotOptions& plot, std::ostream& err) {
  try {
    check_plot_path(plot.output);  // before reading, so that a long stream is not read in vain
  } catch (const PlotFormatError& e) {
    err << "quarvel-view: " << e.what() << '\n';
    return kExitInvalid;
  }
  PlotData data;
  const auto summary = read_stream(
      source,
      [&](const stream::StreamEvent& event, const stream::Phase&) {
        if (const auto* record = std::get_if<stream::Record>(&event)) {
          data.add(*record);
        }
      },
      stop_requested());
  PlotPage page;
  page.width = plot.width;
  page.height = plot.height;
  page.sample_rate = plot.sample_rate;
  page.bins = plot.bins;
  page.title = "quarvel report stream: " + source.source;
  page.subtitle = summary.describe();
  try {
    write_plot(plot.output, page, data);
  } catch (const std::runtime_error& e) {
    err << "quarvel-view: " << e.what() << '\n';
    return kExitIoFailure;
  }
  return exit_status(summary, err);
}

}  // namespace quarvel::view
