// Serial input from the command line: what a terminal types into --uart pty reaches the firmware
// in order (an echo image sends it back), each chunk is logged with its virtual time, and the
// logged lines given as --uart-input repeat the run's serial output.
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "benches/serial_echo_image.h"
#include "benches/test_images.h"
#include "cli/board_child.h"

namespace quarvel::sim {
namespace {

constexpr std::string_view kLogPrefix = "quarvel-board: serial input ";

// The --uart-input lines the board logged on standard error.
std::string logged_input(const std::string& err) {
  std::string lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (const auto at = line.find(kLogPrefix); at != std::string::npos) {
      lines += line.substr(at + kLogPrefix.size()) + "\n";
    }
  }
  return lines;
}

TEST(CliSerialInput, TypedBytesReachTheFirmwareInOrderAndTheLogRepeatsTheRun) {
  const test::TempFile echo("echo.elf", test::serial_echo_elf());
  Child child({echo.path().string(), "--uart", "pty", "--seconds", "60", "--speed", "realtime"});
  std::smatch found;
  std::string err;
  const std::regex announce(R"(serial port on (/dev/pts/\d+))");
  ASSERT_TRUE(child.wait_for(
      [&] {
        err = child.err();
        return std::regex_search(err, found, announce);
      },
      "the board to announce its pseudo-terminal"));
  const int terminal = open(found[1].str().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(terminal, 0);
  const std::string typed = "status\rled 1\r";
  std::string echoed;
  for (std::size_t i = 0; i < typed.size(); ++i) {  // one key at a time, as a person types
    ASSERT_EQ(write(terminal, &typed[i], 1), 1);
    ASSERT_TRUE(child.wait_for(
        [&] {
          char buffer[64];
          const ssize_t n = read(terminal, buffer, sizeof buffer);
          if (n > 0) {
            echoed.append(buffer, static_cast<std::size_t>(n));
          }
          return echoed.size() > i;
        },
        "the echo"));
  }
  EXPECT_EQ(echoed, typed);
  child.interrupt();
  EXPECT_EQ(child.wait(), 0);
  close(terminal);

  const std::string log = logged_input(child.err());
  EXPECT_THAT(log, ::testing::StartsWith("@"));
  const fs::path input = Child::scratch("input");
  std::ofstream(input) << log;
  const fs::path uart = Child::scratch("uart");
  Child replay({echo.path().string(), "--uart-input", input.string(), "--uart", uart.string(),
                "--seconds", "60"});
  EXPECT_EQ(replay.wait(), 3) << replay.err();  // nothing more to come: the image sleeps for good
  EXPECT_EQ(slurp(uart), typed);
  fs::remove(input);
  fs::remove(uart);
}

}  // namespace
}  // namespace quarvel::sim
