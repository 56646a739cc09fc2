// quarvel-board as scripts use it: a child process with its exit status and output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "benches/test_images.h"
#include "cli/board_child.h"
#include "core/board_state_line.h"

namespace quarvel::sim {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(board_program())) << board_program() << " is not built";
  }

  test::TempFile blink{"blink.elf", test::build_elf(test::blink_image())};
  test::TempFile crash{"crash.elf", test::build_elf(test::crash_image())};
};

// Inputs that are no files to read whole: a FIFO, an image past the size limit (sparse, so it
// costs no disk) and a recording with one line of 2 MB.
class CliInputs : public Cli {
 protected:
  CliInputs() {
    mkfifo(fifo.c_str(), 0600);
    std::ofstream(big_image).close();
    fs::resize_file(big_image, 9 << 20);
    std::ofstream(long_line) << "1,2," << std::string(2'000'000, '3') << "\n";
  }
  ~CliInputs() override {
    for (const fs::path& p : {fifo, big_image, long_line}) {
      fs::remove(p);
    }
  }
  const fs::path fifo = Child::scratch("fifo");
  const fs::path big_image = Child::scratch("big.elf");
  const fs::path long_line = Child::scratch("long.csv");
};

TEST_F(CliInputs, UsageAndInputErrorsExitWithTwoAndOneSentence) {
  const std::string image = blink.path().string();
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "FIRMWARE is required"},
      {{image, "--bogus"}, "--bogus"},
      {{image, "--fault", "sensor"}, "Unknown fault 'sensor'"},
      {{image, "--fault", "uart-stall@1"}, "Bad start in fault 'uart-stall@1'"},
      {{image, "--seconds", "soon"}, "Bad time 'soon' for --seconds"},
      {{image, "--press-button", "-1"}, "Bad time '-1' for --press-button"},
      {{image, "--who-am-i", "0x123"}, "Bad identity byte '0x123'"},
      {{image, "--sensor-update", "fast"}, "fast"},
      {{image, "--sensor-signal", "z=1Hz"}, "Bad term '1Hz' for axis z"},
      {{image, "--sensor-signal", "z=1", "--sensor-replay", "x.csv"}, "excludes"},
      {{image, "--sensor-replay", "/nonexistent/x.csv"}, "/nonexistent/x.csv"},
      {{"/nonexistent/quarvel.elf"}, "Cannot read the firmware image '/nonexistent/quarvel.elf'"},
      {{"/bin/true"}, "is not a 32-bit little-endian ARM image"},
      {{image, "--i2c-trace", "/nonexistent/dir/i2c.txt"}, "Cannot write the I2C trace"},
      {{image, "--uart", ""}, "Empty value for --uart; give FILE|-|pty"},
      {{image, "--seconds", ""}, "Empty value for --seconds"},
      {{image, "--led-trace", ""}, "Empty value for --led-trace"},
      {{image, "--seconds", "18446745"},
       "Time '18446745' for --seconds is too large; the virtual clock ends at "
       "18446744.073709551615 s"},
      {{image, "--press-button", "99999999999999999999999ms"}, "for --press-button is too large"},
      {{image, "--sensor-update", "odr:1e300"}, "a rate from 0.001 to 1000000 Hz"},
      {{image, "--sensor-update", "odr:1e20"}, "a rate from 0.001 to 1000000 Hz"},
      {{image, "--sensor-signal", "z=60Hz:" + std::string(400, '9')},
       "an amplitude from 0 to 65535"},
      {{image, "--fault", "uart-stall@2s+18446743s"},
       "Fault 'uart-stall@2s+18446743s' ends too late"},
      {{image, "--sensor-replay", "/dev/zero"},
       "Cannot read the recording '/dev/zero' (it is a device, not a regular file)"},
      {{image, "--sensor-replay", fifo.string()}, "(it is a FIFO, not a regular file)"},
      {{image, "--sensor-replay", long_line.string()}, "line 1 ('1,2,333"},
      {{"/dev/zero"}, "Cannot read the firmware image '/dev/zero' (it is a device, not a regular"},
      {{fifo.string()}, "(it is a FIFO, not a regular file)"},
      {{fs::temp_directory_path().string()}, "(it is a directory, not a regular file)"},
      {{big_image.string()}, "(it is larger than 8 MiB)"},
      {{image, "--speed", "fast"}, "Bad speed 'fast' for --speed; give realtime, max, or how"},
      {{image, "--speed", "0"}, "Bad speed '0' for --speed"},
      {{image, "--speed", "-2"}, "Bad speed '-2' for --speed"},
      {{image, "--speed", "nan"}, "Bad speed 'nan' for --speed"},
      {{image, "--speed", "2000000"}, "times real time from 0.001 to 1000000"},
      {{image, "--hse", "quartz"}, "Bad HSE 'quartz' for --hse; give bypass or crystal"},
      {{image, "--uart-input", "/nonexistent/in.txt"},
       "Cannot read the serial input '/nonexistent/in.txt'"},
      {{image, "--hse", "crystal:8GHz"}, "Bad HSE 'crystal:8GHz' for --hse"},
      {{image, "--hse", "crystal:30MHz"},
       "Bad HSE: an HSE crystal runs at 4 MHz to 26 MHz, not 30 MHz."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Child child(c.args);
    EXPECT_EQ(child.wait(), 2);
    const std::string err = child.err();
    EXPECT_THAT(err, HasSubstr(c.message));
    EXPECT_THAT(err, testing::StartsWith("quarvel-board: "));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_LT(err.size(), 400U) << "quotes no more than an excerpt of the input";
    EXPECT_EQ(child.out(), "");
  }
}

TEST_F(Cli, HelpListsTheOptionsAndSucceeds) {
  Child child({"--help"});
  EXPECT_EQ(child.wait(), 0);
  for (const char* option :
       {"--seconds", "--speed", "--uart", "--i2c-trace", "--led-trace", "--exception-trace",
        "--sensor-signal", "--sensor-replay", "--sensor-update", "--who-am-i", "--fault",
        "--press-button", "--hse", "--uart-input", "--stats"}) {
    EXPECT_THAT(child.out(), HasSubstr(option));
  }
}

TEST_F(Cli, TimeLimitWritesTracesAndStats) {
  const fs::path uart = Child::scratch("uart");
  const fs::path led = Child::scratch("led");
  const fs::path exceptions = Child::scratch("exceptions");
  const fs::path i2c = Child::scratch("i2c");
  Child child({blink.path().string(), "--seconds", "0.05", "--uart", uart.string(), "--led-trace",
               led.string(), "--exception-trace", exceptions.string(), "--i2c-trace", i2c.string(),
               "--stats"});
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.out(), "");  // the stream went to its file

  EXPECT_THAT(slurp(uart), testing::StartsWith("0123456789:;<=>?@ABC"));
  EXPECT_THAT(slurp(led), testing::StartsWith("1.00"));
  EXPECT_THAT(slurp(exceptions), HasSubstr(" entry 15 SysTick\n"));
  EXPECT_EQ(slurp(i2c), "");
  const std::string err = child.err();
  for (const char* line :
       {R"(virtual time: 0\.05\d* s)", R"(wall time: \d+\.\d+ s)", R"(ratio: \d+\.\d)",
        R"(instructions: \d+)", R"(I2C transactions: 0)", R"(UART bytes: 4\d)", R"(LED edges: 4\d)",
        R"(firmware errors: 0)", R"(lowest stack pointer: 0x2001[0-9a-f]{4})"}) {
    EXPECT_TRUE(std::regex_search(err, std::regex(std::string("(^|\n)") + line + "\n")))
        << line << " in\n"
        << err;
  }
  for (const fs::path& p : {uart, led, exceptions, i2c}) {
    fs::remove(p);
  }
}

// A paced run takes at least its virtual time divided by the speed, and shows the same as a run
// as fast as possible: pacing decides only when the board runs.
TEST_F(Cli, PacedRunsTakeTheirWallTimeAndKeepTheTraces) {
  const fs::path firmware = fs::path(QUARVEL_TARGET_DIR) / "quarvel.elf";
  ASSERT_TRUE(fs::exists(firmware)) << firmware << " is not built";
  struct Traces {
    std::string uart, i2c, led, exceptions;
    bool operator==(const Traces&) const = default;
  };
  // Runs 0.3 virtual seconds at `speed`; returns the traces and sets the wall time taken.
  const auto run = [&firmware](const std::string& speed, double& wall_seconds) {
    const fs::path uart = Child::scratch("uart"), i2c = Child::scratch("i2c"),
                   led = Child::scratch("led"), exceptions = Child::scratch("exceptions");
    const auto start = std::chrono::steady_clock::now();
    Child child({firmware.string(), "--seconds", "0.3", "--speed", speed, "--uart", uart.string(),
                 "--i2c-trace", i2c.string(), "--led-trace", led.string(), "--exception-trace",
                 exceptions.string()});
    EXPECT_EQ(child.wait(), 0) << child.err();
    wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Traces traces{slurp(uart), slurp(i2c), slurp(led), slurp(exceptions)};
    for (const fs::path& p : {uart, i2c, led, exceptions}) {
      fs::remove(p);
    }
    return traces;
  };
  double unpaced_seconds = 0.0;
  const Traces unpaced = run("max", unpaced_seconds);
  ASSERT_FALSE(unpaced.uart.empty());
  ASSERT_FALSE(unpaced.i2c.empty());
  ASSERT_FALSE(unpaced.exceptions.empty());
  const struct {
    const char* speed;
    double at_least_seconds;
  } cases[] = {{"realtime", 0.3}, {"1", 0.3}, {"2", 0.15}, {"0.75", 0.4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    double wall_seconds = 0.0;
    EXPECT_TRUE(run(c.speed, wall_seconds) == unpaced);
    EXPECT_GE(wall_seconds, c.at_least_seconds);
  }
}

TEST_F(Cli, ProgressIsOneSummaryLineWhenStandardErrorIsNoTerminal) {
  Child child({blink.path().string(), "--seconds", "2.5", "--uart", "/dev/null"});
  EXPECT_EQ(child.wait(), 0);
  const std::string err = child.err();
  EXPECT_TRUE(std::regex_match(
      err, std::regex(R"(\[quarvel-board 2\.5 s virtual, \d+\.\d s wall, ratio \d+\.\d\]\n)")))
      << err;
}

TEST_F(Cli, UartGoesToStandardOutputByDefault) {
  Child child({blink.path().string(), "--seconds", "0.011"});
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.out(), "0123456789");
}

TEST_F(Cli, LockupExitsWithThreeAndSaysWhere) {
  Child child({crash.path().string(), "--seconds", "1"});
  EXPECT_EQ(child.wait(), 3);
  // The bus fault is reported as a firmware error as it happens; the lockup line comes last.
  const std::string err = child.err();
  const std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
  EXPECT_THAT(last, testing::StartsWith(board_state_line(BoardRunState::LockedUp,
                                                         "quarvel-board: lockup at 0.0000")));
  EXPECT_THAT(last, HasSubstr(" in fault (0x08000018): "));
  EXPECT_THAT(err, HasSubstr("firmware error"));
  // The fault handler's entry is reported with its decoded status and the stacked frame.
  EXPECT_THAT(err, HasSubstr("quarvel-board: fault: HardFault from 0x"));
  EXPECT_THAT(err, HasSubstr("BusFault: PRECISERR at 0x60000000; HardFault: FORCED"));
  EXPECT_THAT(err, HasSubstr("without FP state"));
}

TEST_F(Cli, LostSerialOutputEndsTheRunWithOne) {
  Child child({blink.path().string(), "--uart", "/dev/full", "--seconds", "100"});
  EXPECT_EQ(child.wait(), 1);
  EXPECT_THAT(child.err(), HasSubstr("the serial output could not be written any more"));
  EXPECT_THAT(child.err(), HasSubstr("'/dev/full': No space left on device"));
}

TEST_F(Cli, TraceThatCannotBeWrittenEndsTheRunWithOneNamingIt) {
  const struct {
    const char* option;
    const char* message;
  } cases[] = {
      {"--led-trace", "cannot write the LED trace to '/dev/full': No space left on device"},
      {"--exception-trace",
       "cannot write the exception trace to '/dev/full': No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    Child child({blink.path().string(), "--seconds", "0.05", c.option, "/dev/full"});
    EXPECT_EQ(child.wait(), 1);
    EXPECT_THAT(child.err(), HasSubstr(c.message));
  }
}

// Ctrl-C, kill, a closed terminal or a dropped ssh session (SIGHUP), and SIGQUIT all end the run
// with status 0 and every trace written whole.
class CliSignals : public Cli, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(EachSignal, CliSignals,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& param) { return std::string(sigabbrev_np(param.param)); });

TEST_P(CliSignals, EndTheRunCleanlyWithTracesFlushed) {
  const fs::path led = Child::scratch("led");
  const fs::path uart = Child::scratch("uart");
  Child child({blink.path().string(), "--uart", uart.string(), "--led-trace", led.string()});
  // The serial output is flushed as the run goes: the blink image's byte a millisecond.
  ASSERT_TRUE(child.wait_for(
      [&] {
        std::error_code error;
        return fs::file_size(uart, error) >= 1000 && !error;
      },
      "a second of serial output"))
      << child.err();
  child.interrupt(GetParam());
  EXPECT_EQ(child.wait(), 0);
  const std::string trace = slurp(led);
  ASSERT_GE(trace.size(), 1000U * 8);  // a second of 1 ms edges
  EXPECT_EQ(trace.back(), '\n');
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    ASSERT_TRUE(std::regex_match(line, std::regex(R"(\d+\.\d{3} [01])"))) << line;
  }
  fs::remove(led);
  fs::remove(uart);
}

// Two outputs on one file would overwrite each other: refused before the run, whatever the
// spelling of the path, naming both options; the file is left as it was.
TEST_F(Cli, TwoOutputsOnOneFileAreRefusedNamingBoth) {
  const fs::path file = Child::scratch("out.txt");
  std::ofstream(file) << "kept";
  const fs::path link = Child::scratch("link.txt");
  fs::create_symlink(file, link);
  const std::string dotted = (file.parent_path() / "." / file.filename()).string();
  const struct {
    std::vector<std::string> args;
    const char* first;
    const char* second;
  } cases[] = {
      {{"--uart", file.string(), "--i2c-trace", file.string()}, "--uart", "--i2c-trace"},
      {{"--led-trace", file.string(), "--exception-trace", dotted},
       "--led-trace",
       "--exception-trace"},
      {{"--uart", link.string(), "--led-trace", file.string()}, "--uart", "--led-trace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + std::string(" ") + c.second);
    std::vector<std::string> args{blink.path().string(), "--seconds", "0.01"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child child(args);
    EXPECT_EQ(child.wait(), 2);
    const std::string err = child.err();
    EXPECT_THAT(err, HasSubstr(std::string(c.first) + " '"));
    EXPECT_THAT(err, HasSubstr(std::string(" and ") + c.second + " '"));
    EXPECT_THAT(err, HasSubstr("name the same file"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(slurp(file), "kept");
  }
  // /dev/null takes any number of outputs.
  Child null({blink.path().string(), "--seconds", "0.01", "--uart", "/dev/null", "--led-trace",
              "/dev/null"});
  EXPECT_EQ(null.wait(), 0) << null.err();
  fs::remove(link);
  fs::remove(file);
}

// A FIFO without a reader: the board says it waits for one, and starts once one opens it; a
// signal ends the wait.
TEST_F(Cli, AnOutputFifoWithoutAReaderIsWaitedForUntilOneOpensItOrASignal) {
  const fs::path fifo = Child::scratch("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto announced = [](Child& child) {
    return child.wait_for(
        [&] { return child.err().find("waiting for a reader of the FIFO") != std::string::npos; },
        "the board to say that it waits for a reader");
  };
  {
    Child child({blink.path().string(), "--seconds", "0.05", "--uart", fifo.string()});
    ASSERT_TRUE(announced(child)) << child.err();
    EXPECT_THAT(child.err(), HasSubstr("(the serial output)"));
    const int reader = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(n));
    }
    close(reader);
    EXPECT_EQ(child.wait(), 0) << child.err();
    EXPECT_GE(received.size(), 40U);  // 50 ms of the blink image's byte a millisecond
  }
  {
    Child child({blink.path().string(), "--led-trace", fifo.string()});
    ASSERT_TRUE(announced(child)) << child.err();
    child.interrupt(SIGTERM);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_THAT(child.err(), HasSubstr("Stopped while waiting for a reader of the FIFO"));
  }
  fs::remove(fifo);
}

// --log-events: each injected fault's start and end and each button press on standard error, at
// the virtual times the options gave; without it, none.
TEST_F(Cli, LogEventsWritesTheFaultsAndPressesAtTheirVirtualTimes) {
  const std::vector<std::string> run{
      blink.path().string(), "--seconds",      "0.05", "--uart", "/dev/null", "--fault",
      "bus-busy@10ms+5ms",   "--press-button", "20ms"};
  std::vector<std::string> logged = run;
  logged.push_back("--log-events");
  Child child(logged);
  EXPECT_EQ(child.wait(), 0) << child.err();
  std::vector<std::string> events;
  std::istringstream err(child.err());
  for (std::string line; std::getline(err, line);) {
    if (read_board_event_line(line)) {
      events.push_back(line);
    }
  }
  EXPECT_EQ(events, (std::vector<std::string>{
                        board_event_line(BoardEvent::FaultStart, 10'000'000'000, "bus-busy"),
                        board_event_line(BoardEvent::FaultEnd, 15'000'000'000, "bus-busy"),
                        board_event_line(BoardEvent::ButtonPress, 20'000'000'000, "B1"),
                    }));
  Child quiet(run);
  EXPECT_EQ(quiet.wait(), 0);
  EXPECT_THAT(quiet.err(), testing::Not(HasSubstr("[board-event ")));
}

// An identity byte without 0x is the decimal it reads as, and the board says so once.
TEST_F(Cli, ADecimalIdentityByteIsSaid) {
  const struct {
    const char* given;
    const char* note;  // nullptr: nothing said
  } cases[] = {
      {"22",
       "quarvel-board: --who-am-i 22 is taken as decimal 22 (0x16); write 0x22 for a "
       "hexadecimal byte\n"},
      {"0x22", nullptr},
      {"7", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    Child child(
        {blink.path().string(), "--seconds", "0.01", "--uart", "/dev/null", "--who-am-i", c.given});
    EXPECT_EQ(child.wait(), 0);
    const std::string err = child.err();
    if (c.note) {
      EXPECT_EQ(err.substr(0, err.find('\n') + 1), c.note);
    } else {
      EXPECT_THAT(err, testing::Not(HasSubstr("--who-am-i")));
    }
  }
}

// The device path the board announces for --uart pty.
std::string announced_terminal(Child& child) {
  std::smatch found;
  std::string err;
  const std::regex announce(R"(serial port on (/dev/pts/\d+))");
  EXPECT_TRUE(child.wait_for(
      [&] {
        err = child.err();
        return std::regex_search(err, found, announce);
      },
      "the board to announce its pseudo-terminal"))
      << err;
  return found.empty() ? std::string() : found[1].str();
}

// Reads `terminal` until the board closes its side; with `pause_after`, stops reading after the
// first that many bytes until `resume` returns. A read that waits longer than a generous
// time-out ends the reading.
std::string read_to_the_end(int terminal, std::optional<std::size_t> pause_after,
                            const std::function<void()>& resume) {
  constexpr int kTimeoutMillis = 30'000;
  std::string received;
  const std::size_t before = pause_after.value_or(std::numeric_limits<std::size_t>::max());
  bool paused = !pause_after;
  for (;;) {
    if (!paused && received.size() >= before) {
      resume();
      paused = true;
    }
    pollfd readable{terminal, POLLIN, 0};
    if (poll(&readable, 1, kTimeoutMillis) != 1) {
      ADD_FAILURE() << "nothing to read for " << kTimeoutMillis << " ms";
      return received;
    }
    char buffer[4096];
    const std::size_t wanted =
        paused ? sizeof buffer : std::min(sizeof buffer, before - received.size());
    const ssize_t n = read(terminal, buffer, wanted);
    if (n <= 0) {
      return received;  // the board closed the pseudo-terminal (EIO or end of file)
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST_F(Cli, PseudoTerminalCarriesTheStream) {
  Child child({blink.path().string(), "--uart", "pty"});
  const std::string path = announced_terminal(child);
  const int terminal = open(path.c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  std::string received;
  while (received.size() < 64) {
    char buffer[64];
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    received.append(buffer, static_cast<std::size_t>(n));
  }
  close(terminal);
  child.interrupt();
  EXPECT_EQ(child.wait(), 0);
  // Raw mode: the bytes arrive as sent (the blink image's characters, 64 round).
  std::string text;
  for (int i = 0; i < 128; ++i) {
    text += static_cast<char>('0' + i % 64);
  }
  EXPECT_NE(text.find(received.substr(0, 32)), std::string::npos) << received;
}

// A terminal gets the whole serial stream of a run, byte for byte as --uart FILE has it, however
// late it opens the pseudo-terminal and however long it stops reading: the board waits for it.
class CliPseudoTerminal : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    ASSERT_TRUE(fs::exists(firmware)) << firmware << " is not built";
  }
  // The serial output of `seconds` of the firmware written to a file.
  std::string file_stream(const std::string& seconds) {
    const fs::path uart = Child::scratch("uart");
    Child child({firmware.string(), "--seconds", seconds, "--uart", uart.string()});
    EXPECT_EQ(child.wait(), 0) << child.err();
    std::string stream = slurp(uart);
    fs::remove(uart);
    return stream;
  }
  // The same run on --uart pty, read by a terminal that opens it once the board says it waits
  // for one (`late`) or at once, and that, with `pause_after`, stops reading after that many
  // bytes until the board is held, waiting for the terminal to read.
  std::string terminal_stream(const std::string& seconds, bool late,
                              std::optional<std::size_t> pause_after) {
    Child child({firmware.string(), "--seconds", seconds, "--uart", "pty"});
    const std::string path = announced_terminal(child);
    if (late) {
      EXPECT_TRUE(child.wait_for(
          [&] { return child.err().find("waiting for a terminal to open") != std::string::npos; },
          "the board to say it waits for a terminal"))
          << child.err();
    }
    const int terminal = open(path.c_str(), O_RDONLY | O_NOCTTY);
    EXPECT_GE(terminal, 0) << path;
    std::string stream = read_to_the_end(terminal, pause_after, [&child] {
      EXPECT_TRUE(child.wait_for([&child] { return child.asleep(); },
                                 "the board to wait for the terminal to read"))
          << child.err();
    });
    close(terminal);
    EXPECT_EQ(child.wait(), 0) << child.err();
    err = child.err();
    return stream;
  }
  const fs::path firmware = fs::path(QUARVEL_TARGET_DIR) / "quarvel.elf";
  std::string err;
};

TEST_F(CliPseudoTerminal, ReaderThatOpensLateGetsTheStreamFromItsFirstByte) {
  const std::string expected = file_stream("2");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(terminal_stream("2", true, std::nullopt), expected);
  EXPECT_THAT(err, HasSubstr("waiting for a terminal to open /dev/pts/"));
}

TEST_F(CliPseudoTerminal, ReaderThatPausesGetsEveryByte) {
  // More than the pseudo-terminal's buffer holds, so the board must wait for the reader.
  const std::string expected = file_stream("23");
  ASSERT_GE(expected.size(), 25'000U);
  EXPECT_EQ(terminal_stream("23", false, 100), expected);
}

}  // namespace
}  // namespace quarvel::sim
