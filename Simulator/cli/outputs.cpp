#include "cli/outputs.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "core/text_excerpt.h"

namespace quarvel::cli {
namespace {

struct NamedPath {
  const char* option;
  std::string path;
};

// Whether two paths name one file: the same path once "." and ".." and links are resolved, or
// the same existing file (a hard link). Devices such as /dev/null take any number of writers.
bool same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  const bool a_exists = ::stat(a.c_str(), &first) == 0;
  const bool b_exists = ::stat(b.c_str(), &second) == 0;
  if (a_exists && b_exists) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino &&
           !S_ISCHR(first.st_mode);
  }
  std::error_code error;
  const auto resolved_a = std::filesystem::weakly_canonical(a, error);
  const auto resolved_b = std::filesystem::weakly_canonical(b, error);
  return !error && resolved_a == resolved_b;
}

// Refuses two outputs on one file, which would overwrite each other.
void check_distinct(const std::vector<NamedPath>& outputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      if (same_file(outputs[i].path, outputs[j].path)) {
        throw std::runtime_error(std::string(outputs[i].option) + " " +
                                 sim::quoted_name(outputs[i].path) + " and " + outputs[j].option +
                                 " " + sim::quoted_name(outputs[j].path) +
                                 " name the same file, and would overwrite each other; give "
                                 "each output a file of its own.");
      }
    }
  }
}

}  // namespace

Outputs::Outputs(CliOptions& options, std::ostream& err, const std::function<bool()>& stop) {
  std::vector<NamedPath> files;
  if (options.uart != "-" && options.uart != "pty") {
    files.push_back({"--uart", options.uart});
  }
  for (const NamedPath& trace :
       {NamedPath{"--i2c-trace", options.i2c_trace}, NamedPath{"--led-trace", options.led_trace},
        NamedPath{"--pin-trace", options.pin_trace},
        NamedPath{"--exception-trace", options.exception_trace}}) {
    if (!trace.path.empty()) {
      files.push_back(trace);
    }
  }
  check_distinct(files);
  auto& sinks = options.board.traces;
  sinks.i2c = open_trace(i2c_, options.i2c_trace, err, stop);
  sinks.led = open_trace(led_, options.led_trace, err, stop);
  sinks.pins = open_trace(pins_, options.pin_trace, err, stop);
  sinks.exceptions = open_trace(exceptions_, options.exception_trace, err, stop);
  if (options.uart == "-") {
    serial_ = &std::cout;
  } else if (options.uart == "pty") {
    terminal_ = std::make_unique<PseudoTerminal>();
    serial_ = &terminal_->stream();
    std::cerr << "quarvel-board: serial port on " << terminal_->path() << " (open it with: picocom "
              << terminal_->path() << ")\n";
  } else {
    uart_path_ = options.uart;
    serial_ = &uart_file_.emplace(options.uart, "serial output", err, stop).stream();
  }
  sinks.uart = serial_;
}

std::ostream* Outputs::open_trace(Trace& trace, const std::string& path, std::ostream& err,
                                  const std::function<bool()>& stop) {
  if (path.empty()) {
    return nullptr;
  }
  trace.path = path;
  return &trace.file.emplace(path, trace.what, err, stop).stream();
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
