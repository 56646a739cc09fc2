// quarvel-view: checks, exports, plots and shows live the monitor's report stream.
#include <CLI/CLI.hpp>

#include <iostream>
#include <map>

#include "commands.h"

namespace {

using quarvel::view::ExportFormat;
using quarvel::view::SourceOptions;

void add_source(CLI::App& command, SourceOptions& source, bool follow) {
  command
      .add_option("SOURCE", source.source,
                  "capture file, - for standard input, or a serial device or pseudo-terminal "
                  "(set to 115200 baud 8N1 raw)")
      ->required();
  if (follow) {
    command.add_flag("--follow", source.follow,
                     "at the end of a file, wait for more to be written (like tail -f)");
  }
  command.add_flag("--mid-stream", source.mid_stream,
                   "the stream was joined while running: skip to the first whole record "
                   "(always so for a terminal device)");
}

int run(int argc, char** argv) {
  CLI::App app(
      "Reads the quarvel monitor's report stream: checks its grammar, exports its "
      "records, plots them, or shows them live in a browser.",
      "quarvel-view");
  app.require_subcommand(1);

  SourceOptions check_source;
  auto* check = app.add_subcommand("check", "check the grammar; exit status 0 when valid");
  add_source(*check, check_source, true);

  SourceOptions export_source;
  ExportFormat format = ExportFormat::Csv;
  std::string export_out = "-";
  auto* exporter = app.add_subcommand("export", "write one row per record as CSV or JSON");
  add_source(*exporter, export_source, true);
  const std::map<std::string, ExportFormat> formats{{"csv", ExportFormat::Csv},
                                                    {"json", ExportFormat::Json}};
  exporter->add_option("--format", format, "csv or json")
      ->required()
      ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case));
  exporter->add_option("--out", export_out, "output file (default: standard output)");

  SourceOptions plot_source;
  quarvel::view::PlotOptions plot_options;
  double sample_rate = 0.0;
  auto* plot = app.add_subcommand(
      "plot", "draw the reference and detection spectra, a waterfall and the scores");
  add_source(*plot, plot_source, false);
  plot->add_option("--out", plot_options.output, "image file: .png, .svg or .pdf")->required();
  plot->add_option("--width", plot_options.width, "width in pixels (points for SVG and PDF)")
      ->check(CLI::Range(400, 10000));
  plot->add_option("--height", plot_options.height, "height in pixels (points for SVG and PDF)")
      ->check(CLI::Range(300, 10000));
  auto* rate = plot->add_option("--sample-rate", sample_rate,
                                "sample rate in Hz, to label the bins with frequencies")
                   ->check(CLI::PositiveNumber);

  SourceOptions live_source;
  quarvel::view::LiveOptions live_options;
  auto* live =
      app.add_subcommand("live", "serve a live dashboard on 127.0.0.1 and show a progress line");
  add_source(*live, live_source, true);
  live->add_option("--port", live_options.port, "TCP port on 127.0.0.1 (0: any free port)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      return app.exit(e);
    }
    std::cerr << "quarvel-view: " << e.what() << "; see quarvel-view --help.\n";
    return quarvel::view::kExitUsage;
  }
  if (rate->count() > 0) {
    plot_options.sample_rate = sample_rate;
  }

  try {
    if (*check) {
      return quarvel::view::run_check(check_source, std::cout);
    }
    if (*exporter) {
      return quarvel::view::run_export(export_source, format, export_out, std::cerr);
    }
    if (*plot) {
      return quarvel::view::run_plot(plot_source, plot_options, std::cerr);
    }
    return quarvel::view::run_live(live_source, live_options, std::cerr);
  } catch (const quarvel::view::SourceError& e) {
    std::cerr << "quarvel-view: " << e.what() << '\n';
    return quarvel::view::kExitUsage;
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "quarvel-view: internal error (" << e.what() << "); please report it.\n";
    return 1;
  }
}
