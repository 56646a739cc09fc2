#include "commands.h"
#include "stop_signal.h"

namespace quarvel::view {

int run_check(const SourceOptions& source, std::ostream& out) {
  const auto summary = read_stream(
      source,
      [&out](const stream::StreamEvent& event, const stream::Phase&) {
        if (const auto* violation = std::get_if<stream::Violation>(&event)) {
          out << violation->describe() << '\n' << std::flush;
        }
      },
      stop_requested());
  out << summary.describe() << '\n';
  return exit_status(summary);
}

}  // namespace quarvel::view
