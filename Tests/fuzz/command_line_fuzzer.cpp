// quarvel-board's command line: the input is its arguments, separated by NUL bytes (the program
// name comes first, as from the shell). The parser never throws: it gives the options, or an exit
// status after writing help (0) or one usage message (2).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/options.h"
#include "finding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quarvel::fuzz::require;
  const std::string_view text = quarvel::fuzz::as_text(data, size);
  std::vector<std::string> arguments{"quarvel-board"};
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\0', at), text.size());
    arguments.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::vector<const char*> argv;
  argv.reserve(arguments.size());
  for (const std::string& argument : arguments) {
    argv.push_back(argument.c_str());
  }

  std::ostringstream out;
  std::ostringstream err;
  const auto parsed =
      quarvel::cli::parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
  if (const auto* status = std::get_if<int>(&parsed)) {
    require(*status == 0 || *status == quarvel::cli::kExitUsage, "the exit status is 0 or 2");
    if (*status == quarvel::cli::kExitUsage) {
      require(!err.str().empty() && err.str().back() == '\n', "a usage error is written as a line");
    }
  } else {
    require(!std::get<quarvel::cli::CliOptions>(parsed).board.firmware.empty(),
            "accepted options name the firmware");
  }
  return 0;
}
