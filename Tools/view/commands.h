// The subcommands of quarvel-view. Each returns the program's exit status.
#ifndef QUARVEL_TOOLS_VIEW_COMMANDS_H
#define QUARVEL_TOOLS_VIEW_COMMANDS_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "stream_reader.h"
#include "stream_summary.h"

namespace quarvel::view {

// One rule for every subcommand. A command whose input is invalid still writes what it read.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitIoFailure = 1;  // the source or an output could not be read or written
// Bad usage, or input that breaks the grammar or holds no whole record.
inline constexpr int kExitInvalid = 2;
// The rule as --help says it.
inline constexpr const char* kExitStatusHelp =
    "Exit status: 0 success; 1 the source could not be opened or read, or an output not "
    "written; 2 bad usage, or input that breaks the stream's grammar or holds no whole record "
    "(what was read is still checked, exported, plotted or shown).";

// kExitSuccess for a valid stream, else kExitInvalid.
inline int exit_status(const stream::StreamSummary& summary) {
  return summary.valid() ? kExitSuccess : kExitInvalid;
}
// The same, saying on err why the input is invalid, for commands that print no summary.
inline int exit_status(const stream::StreamSummary& summary, std::ostream& err) {
  if (!summary.valid()) {
    err << "quarvel-view: " << summary.describe() << '\n';
  }
  return exit_status(summary);
}

int run_check(const SourceOptions& source, std::ostream& out);

enum class ExportFormat { Csv, Json };
struct ExportOptions {
  ExportFormat format = ExportFormat::Csv;
  std::string output = "-";  // - for standard output
  stream::BinRange bins = stream::BinRange::OneSided;
};
int run_export(const SourceOptions& source, const ExportOptions& options, std::ostream& err);

struct PlotOptions {
  std::string output;  // .png, .svg or .pdf
  int width = 1200;
  int height = 900;
  std::optional<double> sample_rate;  // Hz: frequency axis beside the bin axis
  stream::BinRange bins = stream::BinRange::OneSided;
};
int run_plot(const SourceOptions& source, const PlotOptions& plot, std::ostream& err);

struct LiveOptions {
  std::uint16_t port = 8401;          // 0: any free port
  std::optional<double> sample_rate;  // Hz: frequency labels on the spectrum's axis
  std::string board_log;              // the board's standard error, followed for its state
};
int run_live(const SourceOptions& source, const LiveOptions& live, std::ostream& err);

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_COMMANDS_H
