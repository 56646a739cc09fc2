#include "cli/outputs.h"

#include <cstdio>
#include <iostream>

#include "core/text_excerpt.h"

namespace quarvel::cli {

Outputs::Outputs(CliOptions& options) {
  auto& sinks = options.board.traces;
  sinks.i2c = open_trace(i2c_, options.i2c_trace);
  sinks.led = open_trace(led_, options.led_trace);
  sinks.pins = open_trace(pins_, options.pin_trace);
  sinks.exceptions = open_trace(exceptions_, options.exception_trace);
  if (options.uart == "-") {
    serial_ = &std::cout;
  } else if (options.uart == "pty") {
    terminal_ = std::make_unique<PseudoTerminal>();
    serial_ = &terminal_->stream();
    std::cerr << "quarvel-board: serial port on " << terminal_->path() << " (open it with: picocom "
              << terminal_->path() << ")\n";
  } else {
    uart_path_ = options.uart;
    serial_ = &uart_file_.emplace(options.uart, "serial output").stream();
  }
  sinks.uart = serial_;
}

std::ostream* Outputs::open_trace(Trace& trace, const std::string& path) {
  if (path.empty()) {
    return nullptr;
  }
  trace.path = path;
  return &trace.file.emplace(path, trace.what).stream();
}

bool Outputs::writable() const {
  const auto good = [](const Trace& t) { return !t.file || t.file->write_error().empty(); };
  return serial_->good() && good(i2c_) && good(led_) && good(exceptions_) && good(pins_);
}

void Outputs::report_failures(std::ostream& err, double stopped_at_seconds) const {
  char stopped[64];
  std::snprintf(stopped, sizeof stopped, "the run stopped at %.6f s.", stopped_at_seconds);
  if (!serial_->good()) {
    const std::string why = uart_file_ ? uart_file_->write_error() : std::string();
    err << "quarvel-board: the serial output could not be written any more ("
        << (why.empty() ? "its reader went away or the disk is full"
                        : "to " + sim::quoted_name(uart_path_) + ": " + why)
        << "), so " << stopped << '\n';
  }
  for (const Trace* trace : {&i2c_, &led_, &exceptions_, &pins_}) {
    const std::string why = trace->file ? trace->file->write_error() : std::string();
    if (!why.empty()) {
      err << "quarvel-board: cannot write the " << trace->what << " to "
          << sim::quoted_name(trace->path) << ": " << why << "; " << stopped << '\n';
    }
  }
}

}  // namespace quarvel::cli
