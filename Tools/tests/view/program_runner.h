// Runs quarvel-view as a user would, for tests of its command line: arguments, standard input,
// exit status and output.
#ifndef QUARVEL_TOOLS_TESTS_PROGRAM_RUNNER_H
#define QUARVEL_TOOLS_TESTS_PROGRAM_RUNNER_H

#include <string>
#include <vector>

namespace quarvel::view::testing {

struct ProgramResult {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the program with the arguments, feeding `input` on its standard input.
ProgramResult run_view(const std::vector<std::string>& arguments, const std::string& input = "");

}  // namespace quarvel::view::testing

#endif  // QUARVEL_TOOLS_TESTS_PROGRAM_RUNNER_H
