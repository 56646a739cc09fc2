// quarvel-view: checks, exports, plots and shows live the monitor's report stream.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>

#include "board_stats.h"
#include "commands.h"

namespace {

using quarvel::view::ExportFormat;
using quarvel::view::SourceOptions;

// CLI11 writes into `source` through references while parsing, so the struct must outlive the
// parse.
void add_source(CLI::App& command, SourceOptions& source, bool follow) {
  command
      .add_option("SOURCE", source.source,
                  "capture file, - for standard input, or a serial device or pseudo-terminal "
                  "(set to 115200 baud 8N1 raw)")
      ->required();
  // Where `follow` is false, as for plot, the flag is not registered and CLI11 rejects --follow as
  // unknown.
  if (follow) {
    command.add_flag("--follow", source.follow,
                     "at the end of a file, wait for more to be written (like tail -f)");
  }
  command.add_flag("--mid-stream", source.mid_stream,
                   "the stream was joined while running: skip to the first whole record "
                   "(always so for a terminal device)");
}

// --mirrored: the bins past the Nyquist bin too, marked as the mirror they are.
void add_mirror_flag(CLI::App& command, quarvel::stream::BinRange& bins) {
  // The callback runs only when the flag is given; otherwise `bins` keeps the value it came with.
  command.add_flag_callback(
      "--mirrored", [&bins] { bins = quarvel::stream::BinRange::WithMirror; },
      "also bins 129 to 255, the mirror of bins 127 to 1 (the spectrum of real samples is "
      "symmetric); by default bins 0 to 128, up to half the sample rate");
}

// --sample-rate HZ or --sample-rate-from STATS, as given.
struct RateOptions {
  // Both pointers are set by add_rate_options() and belong to the CLI11 app; sample_rate()
  // dereferences them without a check, so it must run after that and while the app lives.
  CLI::Option* rate = nullptr;
  CLI::Option* from = nullptr;
  double hz = 0.0;
  std::string stats;
};

// The callback and the STATS option refer to `options` itself, so it must stay at its address
// until parsing is over.
void add_rate_options(CLI::App& command, RateOptions& options) {
  options.rate = command.add_option_function<double>(
      "--sample-rate",
      [&options](double hz) {
        // Written as !(hz > 0.0) so that NaN is refused along with 0 and -5, since any comparison
        // with NaN is false; isfinite() then stops infinity.
        if (!(hz > 0.0) || !std::isfinite(hz)) {
          // Thrown from the callback so that CLI11 takes the sentence as it is.
          throw CLI::ValidationError(
              "--sample-rate must be a rate in Hz above 0, such as "
              "229.2, not '" +
              CLI::detail::to_string(hz) + "'");
        }
        options.hz = hz;
      },
      "sample rate in Hz, to label the bins with frequencies");
  // excludes() makes giving both options a parse error, so at most one of them has a count above
  // zero afterwards. The file itself is not opened here but in sample_rate().
  options.from = command
                     .add_option("--sample-rate-from", options.stats,
                                 "the sample rate as the virtual board measured it: the file "
                                 "holding what quarvel-board --stats printed (its standard error)")
                     ->type_name("STATS")
                     ->excludes(options.rate);
}

// The rate given, if any. Throws SourceError or BoardStatsError for a stats file.
std::optional<double> sample_rate(const RateOptions& options) {
  // Asks the options' counts instead of comparing hz with its initial 0.0, so "not given" is told
  // from a value directly.
  if (options.from->count() > 0) {
    return quarvel::view::sample_rate_from_stats_file(options.stats);
  }
  if (options.rate->count() > 0) {
    return options.hz;
  }
  return std::nullopt;
}

// "check, export, plot, live"
std::string subcommand_names(const CLI::App& app) {
  std::string names;
  // The filter that accepts everything selects the registered subcommands; without a filter CLI11
  // returns just those met on the command line.
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    names += (names.empty() ? "" : ", ") + command->get_name();
  }
  return names;
}

// One sentence for a command line that cannot be parsed. CLI11 says only that a subcommand is
// required when the first word names none, so that case is told apart here.
std::string usage_error(const CLI::App& app, const CLI::ParseError& error) {
  // Empty here means that no subcommand was recognised, whatever else went wrong; once one was,
  // CLI11's own message is used.
  if (app.get_subcommands().empty()) {
    const std::vector<std::string> words = app.remaining();
    const std::string choice = "; choose one of: " + subcommand_names(app) + ".";
    // rfind with position 0 looks only at the start of the word, so this asks whether it does not
    // begin with a dash. "quarvel-view chekc" is told "unknown subcommand 'chekc'", while
    // "quarvel-view --foo" is told that a subcommand is required.
    if (!words.empty() && words.front().rfind('-', 0) != 0) {
      return "unknown subcommand '" + words.front() + "'" + choice;
    }
    return "a subcommand is required" + choice;
  }
  return std::string(error.what()) + "; see quarvel-view --help.";
}

// Declares the subcommands, parses, then runs the chosen one and turns its exceptions into exit
// statuses. The option structs are locals that the parser fills by reference, one SourceOptions
// per subcommand, so they must be declared in this function and read only after parse().
int run(int argc, char** argv) {
  CLI::App app(
      "Reads the quarvel monitor's report stream: checks its grammar, exports its "
      "records, plots them, or shows them live in a browser.",
      "quarvel-view");
  // Exactly one subcommand must be given; the dispatch at the end relies on it.
  app.require_subcommand(1);
  app.footer(quarvel::view::kExitStatusHelp);

  SourceOptions check_source;
  auto* check = app.add_subcommand("check", "check the grammar; exit status 0 when valid");
  add_source(*check, check_source, true);

  SourceOptions export_source;
  quarvel::view::ExportOptions export_options;
  auto* exporter = app.add_subcommand("export", "write one row per record as CSV or JSON");
  add_source(*exporter, export_source, true);
  exporter
      ->add_option_function<std::string>(
          "--format",
          [&export_options](const std::string& given) {
            static const std::map<std::string, ExportFormat> formats{{"csv", ExportFormat::Csv},
                                                                     {"json", ExportFormat::Json}};
            // The lowered copy is for the lookup, so "CSV" and "Json" are accepted; the error
            // message quotes the word as it was typed.
            std::string name = given;
            // The lambda takes unsigned char because tolower() is undefined for negative values,
            // which a plain char may hold for bytes above 127.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            const auto found = formats.find(name);
            if (found == formats.end()) {
              // Thrown from the callback, not a validator, so that CLI11 takes the sentence
              // as it is instead of prefixing the option's name.
              throw CLI::ValidationError("--format must be csv or json, not '" + given + "'");
            }
            export_options.format = found->second;
          },
          "csv or json")
      ->required()
      ->type_name("csv|json");
  exporter->add_option("--out", export_options.output, "output file (default: standard output)");
  add_mirror_flag(*exporter, export_options.bins);

  SourceOptions plot_source;
  quarvel::view::PlotOptions plot_options;
  RateOptions plot_rate;
  auto* plot = app.add_subcommand(
      "plot", "draw the reference and detection spectra, a waterfall and the scores");
  add_source(*plot, plot_source, false);
  plot->add_option("--out", plot_options.output, "image file: .png, .svg or .pdf")->required();
  // CLI::Range includes both ends: 400 and 10000 pass, 399 is a parse error.
  plot->add_option("--width", plot_options.width, "width in pixels (points for SVG and PDF)")
      ->check(CLI::Range(400, 10000));
  plot->add_option("--height", plot_options.height, "height in pixels (points for SVG and PDF)")
      ->check(CLI::Range(300, 10000));
  add_rate_options(*plot, plot_rate);
  add_mirror_flag(*plot, plot_options.bins);

  SourceOptions live_source;
  quarvel::view::LiveOptions live_options;
  auto* live =
      app.add_subcommand("live", "serve a live dashboard on 127.0.0.1 and show a progress line");
  add_source(*live, live_source, true);
  live->add_option_function<std::string>(
          "--port",
          [&live_options](const std::string& given) {
            int port = -1;
            const char* end = given.data() + given.size();
            const auto [next, error] = std::from_chars(given.data(), end, port);
            // from_chars() reports what it cannot read or fit into an int, and `next` shows where
            // it stopped: "80x" leaves the x unread and is refused, "70000" is read whole but
            // fails the range test, and "0" passes as the request for any free port.
            if (given.empty() || error != std::errc() || next != end || port < 0 || port > 65535) {
              throw CLI::ValidationError(
                  "--port must be a TCP port from 1 to 65535, or 0 for "
                  "any free one, not '" +
                  given + "'");
            }
            // The range test above makes this narrowing lossless.
            live_options.port = static_cast<std::uint16_t>(port);
          },
          "TCP port on 127.0.0.1 (0: any free port)")
      ->type_name("PORT");
  live->add_option("--board-log", live_options.board_log,
                   "the virtual board's standard error, read as it is written, for the board's "
                   "state and its messages; whoever runs the board appends the line "
                   "'exit status: N' when it ends (make run does)")
      ->type_name("FILE");
  RateOptions live_rate;
  add_rate_options(*live, live_rate);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also reports --help by throwing, with exit code 0; app.exit() prints the help text and
    // returns that code, so it is not treated as an error.
    if (e.get_exit_code() == 0) {
      return app.exit(e);
    }
    std::cerr << "quarvel-view: " << usage_error(app, e) << '\n';
    return quarvel::view::kExitInvalid;
  }
  try {
    // The inner try turns a stats file without a usable rate into the invalid status. A
    // SourceError from the same calls passes through to the outer handlers and ends as an I/O
    // failure.
    try {
      // Both rates are worked out whichever subcommand was chosen: the options of the others have
      // a count of 0, which gives nullopt and opens no file.
      plot_options.sample_rate = sample_rate(plot_rate);
      live_options.sample_rate = sample_rate(live_rate);
    } catch (const quarvel::view::BoardStatsError& e) {
      std::cerr << "quarvel-view: " << e.what() << '\n';
      return quarvel::view::kExitInvalid;
    }
    // A subcommand converts to true when it was met on the command line.
    if (*check) {
      return quarvel::view::run_check(check_source, std::cout);
    }
    if (*exporter) {
      // Export is handed standard error, unlike check, because its records go to standard output
      // unless --out names a file.
      return quarvel::view::run_export(export_source, export_options, std::cerr);
    }
    if (*plot) {
      return quarvel::view::run_plot(plot_source, plot_options, std::cerr);
    }
    // No test is needed for live: exactly one subcommand was parsed and the other three have been
    // ruled out.
    return quarvel::view::run_live(live_source, live_options, std::cerr);
  } catch (const quarvel::view::NotAStreamError& e) {
    std::cerr << "quarvel-view: " << e.what() << '\n';
    return quarvel::view::kExitInvalid;
  } catch (const quarvel::view::SourceError& e) {
    std::cerr << "quarvel-view: " << e.what() << '\n';
    return quarvel::view::kExitIoFailure;
  }
}

}  // namespace

// Last resort for exceptions that run() does not map to a status of its own, such as a failed
// allocation: they end in one sentence and status 1 instead of std::terminate().
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "quarvel-view: internal error (" << e.what() << "); please report it.\n";
    return 1;
  }
}
