#include <fstream>
#include <iostream>

#include "commands.h"
#include "record_text.h"
#include "stop_signal.h"

namespace quarvel::view {

int run_export(const SourceOptions& source, const ExportOptions& options, std::ostream& err) {
  const std::string& output = options.output;
  const ExportFormat format = options.format;
  std::ofstream file;
  if (output != "-") {
    file.open(output, std::ios::binary | std::ios::trunc);
    if (!file) {
      err << "quarvel-view: cannot write '" << output
          << "'; check that its folder exists and is writable.\n";
      return kExitIoFailure;
    }
  }
  std::ostream& out = output == "-" ? std::cout : file;
  bool first = true;
  out << (format == ExportFormat::Csv ? csv_header(options.bins) : "[");
  const auto summary = read_stream(
      source,
      [&](const stream::StreamEvent& event, const stream::Phase&) {
        if (const auto* violation = std::get_if<stream::Violation>(&event)) {
          err << "quarvel-view: " << violation->describe() << '\n';
          return;
        }
        // An other line is written in its place among the records, as it came.
        const std::string separator = first ? "\n" : ",\n";
        if (const auto* line = std::get_if<stream::OtherLine>(&event)) {
          out << (format == ExportFormat::Csv ? csv_row(*line, options.bins)
                                              : separator + json_other_line(*line));
        } else {
          const auto& record = std::get<stream::Record>(event);
          out << (format == ExportFormat::Csv ? csv_row(record, options.bins)
                                              : separator + json_record(record, options.bins));
        }
        first = false;
        out.flush();  // rows appear as they are read when following a live source
      },
      stop_requested());
  if (format == ExportFormat::Json) {
    out << "\n]\n";
  }
  out.flush();
  if (!out) {
    err << "quarvel-view: writing the export failed; check the free space and try again.\n";
    return kExitIoFailure;
  }
  return exit_status(summary, err);
}

}  // namespace quarvel::view
