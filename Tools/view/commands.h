// The subcommands of quarvel-view. Each returns the program's exit status.
#ifndef QUARVEL_TOOLS_VIEW_COMMANDS_H
#define QUARVEL_TOOLS_VIEW_COMMANDS_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "stream_reader.h"

namespace quarvel::view {

inline constexpr int kExitValid = 0;
inline constexpr int kExitInvalid = 1;  // the stream broke its grammar, or held no record
inline constexpr int kExitUsage = 2;    // bad options, or the source or output failed

int run_check(const SourceOptions& source, std::ostream& out);

enum class ExportFormat { Csv, Json };
int run_export(const SourceOptions& source, ExportFormat format, const std::string& output,
               std::ostream& err);

struct PlotOptions {
  std::string output;  // .png, .svg or .pdf
  int width = 1200;
  int height = 900;
  std::optional<double> sample_rate;  // Hz: frequency axis beside the bin axis
};
int run_plot(const SourceOptions& source, const PlotOptions& plot, std::ostream& err);

struct LiveOptions {
  std::uint16_t port = 8401;  // 0: any free port
};
int run_live(const SourceOptions& source, const LiveOptions& live, std::ostream& err);

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_COMMANDS_H
