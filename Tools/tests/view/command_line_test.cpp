// quarvel-view as a user runs it: exit status, the summary line, violations, exports, plots,
// and the sources: a file, standard input, a file still being written, a terminal device.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands.h"
#include "program_runner.h"
#include "stream_builder.h"
#include "wait_until.h"

namespace quarvel::view {
namespace {

namespace fs = std::filesystem;
using testing::run_view;

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quarvel-view-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) const {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  fs::path dir_;
  const std::string stream_ = stream::testing::typical_stream(5).bytes;
};

TEST_F(CommandLine, CheckPassesAValidStreamAndSumsItUp) {
  const auto result = run_view({"check", write("good.txt", stream_)});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "valid: 17 records (1 greeting, 10 learning, 1 reference, 5 detection, "
            "0 identity-error), 0 violations, phase detecting, cycle 5, " +
                std::to_string(stream_.size()) + " bytes\n");
}

TEST_F(CommandLine, CheckFailsADamagedStreamAndSaysWhere) {
  std::string bytes = stream_;
  bytes.erase(5000, 1);
  const auto result = run_view({"check", write("bad.txt", bytes)});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out.rfind("byte ", 0), 0U) << result.out;
  EXPECT_NE(result.out.find("\ninvalid: 16 records"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(", 1 violation,"), std::string::npos) << result.out;
}

TEST_F(CommandLine, CheckReadsStandardInputAndAcceptsACutOffEnd) {
  const auto result = run_view({"check", "-"}, stream_.substr(0, stream_.size() - 100));
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("last record cut off (record 17"), std::string::npos) << result.out;
}

// Every subcommand follows one rule: a stream that breaks the grammar or holds no whole record
// is invalid input (status 2), yet what was read is still exported or plotted.
TEST_F(CommandLine, EveryCommandFailsAStreamThatIsDamagedOrWithoutARecord) {
  std::string damaged = stream_;
  damaged.erase(5000, 1);
  const std::string plot = (dir_ / "plot.svg").string();
  const std::vector<std::vector<std::string>> commands = {
      {"check", "-"},
      {"export", "-", "--format", "csv"},
      {"export", "-", "--format", "json"},
      {"plot", "-", "--out", plot},
  };
  struct Case {
    const char* name;
    std::string input;
    int status;
  };
  const Case cases[] = {
      {"valid", stream_, 0},
      {"damaged", damaged, 2},
      {"empty", "", 2},
      {"greeting cut off", "Hello Wor", 2},
  };
  for (const auto& command : commands) {
    for (const Case& c : cases) {
      const auto result = run_view(command, c.input);
      EXPECT_EQ(result.status, c.status) << command[0] << " " << c.name << ": " << result.err;
      if (command[0] != "check" && c.status != 0) {
        EXPECT_NE(result.err.find("quarvel-view: invalid"), std::string::npos)
            << command[0] << " " << c.name << ": " << result.err;
      }
    }
  }
  const auto exported = run_view({"export", "-", "--format", "csv"}, damaged);
  EXPECT_EQ(std::count(exported.out.begin(), exported.out.end(), '\n'), 1 + 16);
}

TEST_F(CommandLine, ChecksAnIdentityErrorStream) {
  const auto result = run_view({"check", "-"}, stream::testing::identity_error(0x33) +
                                                   stream::testing::identity_error(0x33));
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("2 identity-error), 0 violations, phase identity error"),
            std::string::npos)
      << result.out;
}

TEST_F(CommandLine, UsageErrorsSayWhatToDo) {
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const Case cases[] = {
      {{"frob"},
       "quarvel-view: unknown subcommand 'frob'; choose one of: check, export, plot, live.\n"},
      {{}, "quarvel-view: a subcommand is required; choose one of: check, export, plot, live.\n"},
      {{"export", "-", "--format", "xml"},
       "quarvel-view: --format must be csv or json, not 'xml'; see quarvel-view --help.\n"},
      {{"export", "-"}, "quarvel-view: --format is required; see quarvel-view --help.\n"},
      {{"plot", "-", "--out", "plot.jpg"},
       "quarvel-view: Cannot tell the image format of 'plot.jpg'; end the file name in .png, "
       ".svg or .pdf.\n"},
      {{"live", "-", "--port", "99999"},
       "quarvel-view: --port must be a TCP port from 1 to 65535, or 0 for any free one, not "
       "'99999'; see quarvel-view --help.\n"},
      {{"plot", "-", "--out", "plot.png", "--sample-rate", "-5"},
       "quarvel-view: --sample-rate must be a rate in Hz above 0, such as 229.2, not '-5'; see "
       "quarvel-view --help.\n"},
      {{"live", "-", "--sample-rate", "0"},
       "quarvel-view: --sample-rate must be a rate in Hz above 0, such as 229.2, not '0'; see "
       "quarvel-view --help.\n"},
  };
  for (const Case& c : cases) {
    const auto result = run_view(c.arguments, stream_);
    EXPECT_EQ(result.status, 2) << c.err;
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(run_view({"export", "-", "--format", "JSON"}, stream_).status, 0);
}

// A firmware image given for the stream is said to be one, by every command.
TEST_F(CommandLine, AnElfFileIsSaidToBeNoStream) {
  const std::string image = write("quarvel.elf", std::string("\x7f"
                                                             "ELF\x01\x01\x01",
                                                             7) +
                                                     std::string(200, '\0'));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"check", image},
        {"export", image, "--format", "csv"},
        {"plot", image, "--out", (dir_ / "plot.png").string()}}) {
    const auto result = run_view(arguments);
    EXPECT_EQ(result.status, 2) << arguments[0];
    EXPECT_NE(result.err.find("is an ELF file (a firmware image), not a report stream"),
              std::string::npos)
        << result.err;
  }
}

TEST_F(CommandLine, HelpStatesTheExitStatusRule) {
  const auto help = run_view({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find(kExitStatusHelp), std::string::npos) << help.out;
}

// Sources that cannot be opened or read and outputs that cannot be written: status 1.
TEST_F(CommandLine, InputAndOutputFailuresSayWhatFailed) {
  const std::string good = write("good.txt", stream_);
  const std::string nowhere = (dir_ / "no-such-folder").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string err;  // the start of the message
  };
  std::vector<Case> cases = {
      {{"check", nowhere + "/nothing.txt"}, "quarvel-view: Cannot open '" + nowhere},
      {{"export", good, "--format", "csv", "--out", nowhere + "/rows.csv"},
       "quarvel-view: cannot write '" + nowhere + "/rows.csv'"},
      {{"plot", good, "--out", nowhere + "/plot.png"},
       "quarvel-view: Writing the plot to '" + nowhere + "/plot.png' failed"},
  };
  // Reading this process's memory at address 0 fails with EIO: a file descriptor that fails.
  const int probe = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  char byte = 0;
  const bool eio = probe >= 0 && read(probe, &byte, 1) < 0 && errno == EIO;
  if (probe >= 0) {
    close(probe);
  }
  if (eio) {
    const std::string failed =
        "quarvel-view: Reading '/proc/self/mem' failed (Input/output error); check the device "
        "or file and try again.\n";
    cases.push_back({{"check", "/proc/self/mem"}, failed});
    cases.push_back({{"export", "/proc/self/mem", "--format", "json"}, failed});
    cases.push_back({{"plot", "/proc/self/mem", "--out", (dir_ / "plot.svg").string()}, failed});
  } else {
    ADD_FAILURE() << "/proc/self/mem does not fail with EIO here; the read failure is untested";
  }
  for (const Case& c : cases) {
    const auto result = run_view(c.arguments);
    EXPECT_EQ(result.status, 1) << c.err;
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
  }
}

TEST_F(CommandLine, ExportsOneRowPerRecord) {
  const std::string file = write("good.txt", stream_);
  const auto csv = run_view({"export", file, "--format", "csv"});
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 1 + 17);
  EXPECT_EQ(csv.out.substr(csv.out.find("\ndetection,") + 1, 13), "detection,13,");

  const std::string out = (dir_ / "records.json").string();
  const auto json = run_view({"export", file, "--format", "json", "--out", out});
  EXPECT_EQ(json.status, 0);
  std::ifstream in(out);
  const auto records = nlohmann::json::parse(in);
  ASSERT_EQ(records.size(), 17U);
  EXPECT_EQ(records[11]["kind"], "reference");
  EXPECT_EQ(records[16]["index"], 5);
}

// Exports and plots stop at the Nyquist bin unless --mirrored asks for the other half.
TEST_F(CommandLine, ExportsAndPlotsTheBinsToNyquistUnlessAskedForTheMirror) {
  const std::string file = write("good.txt", stream_);
  struct Case {
    std::vector<std::string> extra;
    std::size_t bins;
    const char* last_column;
  };
  for (const Case& c : {Case{{}, 129, "v128"}, Case{{"--mirrored"}, 256, "v255"}}) {
    SCOPED_TRACE(c.bins);
    std::vector<std::string> csv_args{"export", file, "--format", "csv"};
    csv_args.insert(csv_args.end(), c.extra.begin(), c.extra.end());
    const auto csv = run_view(csv_args);
    ASSERT_EQ(csv.status, 0) << csv.err;
    const std::string header = csv.out.substr(0, csv.out.find('\n'));
    EXPECT_NE(header.find(std::string(",") + c.last_column + ",text"), std::string::npos);

    std::vector<std::string> json_args{"export", file, "--format", "json"};
    json_args.insert(json_args.end(), c.extra.begin(), c.extra.end());
    const auto json = run_view(json_args);
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out).at(16)["values"].size(), c.bins);

    std::vector<std::string> plot_args{"plot", file, "--out", (dir_ / "plot.png").string()};
    plot_args.insert(plot_args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(run_view(plot_args).status, 0);
  }
}

TEST_F(CommandLine, PlotsToTheNamedFile) {
  const std::string out = (dir_ / "plot.svg").string();
  const auto result = run_view(
      {"plot", write("good.txt", stream_), "--out", out, "--width", "640", "--height", "480"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_GT(fs::file_size(out), 1000U);
  EXPECT_EQ(run_view({"plot", "-", "--out", (dir_ / "plot.jpg").string()}, stream_).status, 2);
}

TEST_F(CommandLine, PlotsWithTheSampleRateTheBoardMeasured) {
  const std::string out = (dir_ / "plot.png").string();
  const std::string good = write("good.txt", stream_);
  const std::string stats = write("board.log",
                                  "LED edges: 1152\nsample rate: 229.177 Hz (one "
                                  "sample every 4.3634 ms while capturing)\n");
  const std::string unmeasured =
      write("short.log", "sample rate: not measured (no frame has two sensor samples read yet)\n");
  struct Case {
    std::vector<std::string> options;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{"--sample-rate-from", stats}, 0, ""},
      {{"--sample-rate-from", unmeasured}, 2, "gives no sample rate"},
      {{"--sample-rate-from", (dir_ / "missing.log").string()}, 1, "Cannot open"},
      {{"--sample-rate-from", stats, "--sample-rate", "200"}, 2, "excludes"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"plot", good, "--out", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = run_view(args);
    SCOPED_TRACE(c.options.front() + " " + c.options.back());
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

// A capture still being written: export --follow emits rows as the file grows, until Ctrl-C.
TEST_F(CommandLine, FollowsAFileStillBeingWritten) {
  const std::string file = write("growing.txt", stream_.substr(0, 5000));
  const std::string out = (dir_ / "rows.csv").string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(QUARVEL_VIEW_PROGRAM, QUARVEL_VIEW_PROGRAM, "export", file.c_str(), "--follow",
          "--format", "csv", "--out", out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto rows = [&] {
    std::ifstream in(out);
    return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
  };
  const auto wait_for_rows = [&](long expected) {
    EXPECT_TRUE(wait_until([&] { return rows() >= expected; }, "the exported rows"));
    return rows();
  };
  EXPECT_EQ(wait_for_rows(1 + 4), 1 + 4);  // header, greeting, learning records 1 to 3
  std::ofstream(file, std::ios::binary | std::ios::app) << stream_.substr(5000);
  EXPECT_EQ(wait_for_rows(1 + 17), 1 + 17);
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A pseudo-terminal, as the virtual board offers: the reader sets it to 115200 8N1 raw, takes
// the stream as joined while running, and ends when the other side closes.
TEST_F(CommandLine, ReadsATerminalDevice) {
  const int controller = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(controller, 0);
  fcntl(controller, F_SETFD, FD_CLOEXEC);  // else the reader holds it open and never sees the end
  ASSERT_EQ(grantpt(controller), 0);
  ASSERT_EQ(unlockpt(controller), 0);
  const std::string device = ptsname(controller);
  // The reader has opened the device and set it to 115200 raw (the controller's termios are the
  // device's).
  const auto reader_ready = [controller] {
    pollfd hang_up{controller, 0, 0};
    termios mode{};
    return poll(&hang_up, 1, 0) == 0 && tcgetattr(controller, &mode) == 0 &&
           cfgetispeed(&mode) == B115200 && (mode.c_lflag & ICANON) == 0;
  };
  // The reader has taken every byte written: the device has none to read on two looks a poll
  // apart (the kernel moves the bytes across in a worker of its own, so one look may fall
  // between).
  int empty_looks = 0;
  const auto all_read = [&device, &empty_looks] {
    const int look = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    int unread = 0;
    const bool empty = look >= 0 && ioctl(look, FIONREAD, &unread) == 0 && unread == 0;
    close(look);
    empty_looks = empty ? empty_looks + 1 : 0;
    return empty_looks >= 2;
  };
  // Bytes before the first line end are skipped by a reader that joins a running stream.
  const std::string bytes = "1.23, 4.56, \r\n" + stream_;
  const auto write_stream = [&] {
    ASSERT_TRUE(wait_until(reader_ready, "the reader to open the terminal"));
    for (std::size_t at = 0; at < bytes.size(); at += 512) {  // a stream that comes in parts
      const std::string chunk = bytes.substr(at, 512);
      ASSERT_EQ(::write(controller, chunk.data(), chunk.size()),
                static_cast<ssize_t>(chunk.size()));
      empty_looks = 0;
      ASSERT_TRUE(wait_until(all_read, "the reader to take the bytes written"));
    }
  };
  std::thread writer([&] {
    write_stream();
    close(controller);  // the reader's end, also when writing failed
  });
  const auto result = run_view({"check", device});
  writer.join();
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("valid: 17 records"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace quarvel::view
