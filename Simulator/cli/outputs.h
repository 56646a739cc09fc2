// The files and terminals a run writes to (the serial output and the traces), open for as long
// as the board runs, and what to say when one of them can no longer be written.
#ifndef QUARVEL_BOARD_CLI_OUTPUTS_H
#define QUARVEL_BOARD_CLI_OUTPUTS_H

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/pseudo_terminal.h"

namespace quarvel::cli {

class Outputs {
 public:
  // Opens every output the options name and points the board's trace sinks at them. Throws
  // std::runtime_error with one sentence when a file cannot be opened, or when two outputs name
  // one file (also through another spelling of its path or a link), before opening any. A FIFO
  // without a reader is waited for (saying so on `err`) until `stop` holds.
  Outputs(CliOptions& options, std::ostream& err, const std::function<bool()>& stop);

  // The pseudo-terminal of --uart pty, or nullptr.
  PseudoTerminal* terminal() { return terminal_.get(); }
  // False once a write to any output has failed.
  bool writable() const;
  // One line per output that failed, e.g. "quarvel-board: cannot write the I2C trace to
  // '/dev/full': No space left on device; the run stopped at 1.000000 s."
  void report_failures(std::ostream& err, double stopped_at_seconds) const;

 private:
  struct Trace {
    const char* what;  // "I2C trace"
    std::string path;
    std::optional<OutputFile> file;
  };
  std::ostream* open_trace(Trace& trace, const std::string& path, std::ostream& err,
                           const std::function<bool()>& stop);

  Trace i2c_{"I2C trace", {}, {}};
  Trace led_{"LED trace", {}, {}};
  Trace exceptions_{"exception trace", {}, {}};
  Trace pins_{"pin trace", {}, {}};
  std::optional<OutputFile> uart_file_;
  std::string uart_path_;
  std::unique_ptr<PseudoTerminal> terminal_;
  std::ostream* serial_ = nullptr;
};

}  // namespace quarvel::cli

#endif  // QUARVEL_BOARD_CLI_OUTPUTS_H
