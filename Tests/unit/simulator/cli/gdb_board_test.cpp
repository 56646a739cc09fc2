// quarvel-board --gdb with the real debugger: gdb-multiarch in batch mode against the product
// image (breakpoints, backtrace, globals and FP registers, steps, peripheral reads, monitor
// commands, a watchpoint), Ctrl-C from a client while the board runs, a fault shown to GDB, and the
// stream and exception trace of a debugged run equal to a plain run's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "benches/test_images.h"
#include "cli/board_child.h"
#include "debug/gdb_hex.h"
#include "debug/test_client.h"

namespace quarvel::sim {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

const fs::path kImage = fs::path(QUARVEL_TARGET_DIR) / "quarvel.elf";

bool have_gdb() {
  return std::system("command -v gdb-multiarch >/dev/null 2>&1") == 0;
}

// Waits for the board to say where its GDB server listens (it listens before it says so); 0,
// and a failure, when it ended first.
int gdb_port(Child& board) {
  const std::regex listening(R"(GDB server on 127\.0\.0\.1:(\d+))");
  std::smatch match;
  std::string err;
  const ::testing::AssertionResult announced =
      board.wait_for([&] { return std::regex_search(err = board.err(), match, listening); },
                     "the GDB server's address on the board's standard error");
  EXPECT_TRUE(announced) << err;
  return announced ? std::stoi(match[1]) : 0;
}

// gdb-multiarch --batch on `image` with `commands` after connecting; its output.
std::string run_gdb(const fs::path& image, int port, const std::string& commands) {
  const fs::path script = Child::scratch("gdb-commands");
  {
    std::ofstream out(script);
    out << "set pagination off\nset confirm off\ntarget remote 127.0.0.1:" << port << "\n"
        << commands;
  }
  const std::string command =
      "timeout 60 gdb-multiarch --batch -nx -x " + script.string() + " " + image.string() + " 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
      output.append(buffer, n);
    }
    pclose(pipe);
  }
  fs::remove(script);
  return output;
}

struct Traces {
  std::string uart;
  std::string exceptions;
};

Traces plain_run(const std::string& seconds) {
  const fs::path uart = Child::scratch("plain-uart"), exceptions = Child::scratch("plain-exc");
  Child board({kImage.string(), "--seconds", seconds, "--uart", uart.string(), "--exception-trace",
               exceptions.string()});
  EXPECT_EQ(board.wait(), 0) << board.err();
  Traces traces{slurp(uart), slurp(exceptions)};
  fs::remove(uart);
  fs::remove(exceptions);
  return traces;
}

// The image for `seconds` halted at reset for GDB, its stream and exception trace kept.
class DebuggedRun {
 public:
  explicit DebuggedRun(std::string seconds)
      : seconds_(std::move(seconds)),
        board_({kImage.string(), "--seconds", seconds_, "--gdb", "0", "--gdb-wait", "--uart",
                uart_.string(), "--exception-trace", exceptions_.string()}) {}
  ~DebuggedRun() {
    fs::remove(uart_);
    fs::remove(exceptions_);
  }
  DebuggedRun(const DebuggedRun&) = delete;
  DebuggedRun& operator=(const DebuggedRun&) = delete;

  Child& board() { return board_; }
  // After a session that let the image run to its time limit: GDB saw it exit, the board ended
  // with 0, and its traces are those of the same run without the debugger (nothing the run
  // showed twice, nothing lost).
  void expect_ended_as_plain(const std::string& gdb) {
    EXPECT_THAT(gdb, HasSubstr("exited normally"));
    EXPECT_EQ(board_.wait(), 0) << board_.err();
    const Traces plain = plain_run(seconds_);
    EXPECT_FALSE(plain.uart.empty());
    EXPECT_EQ(slurp(uart_), plain.uart);
    EXPECT_EQ(slurp(exceptions_), plain.exceptions);
  }

 private:
  std::string seconds_;
  fs::path uart_ = Child::scratch("uart");
  fs::path exceptions_ = Child::scratch("exc");
  Child board_;
};

TEST(GdbOnBoard, ASessionOnTheImageLeavesTheRunAsWithoutIt) {
  if (!have_gdb()) {
    GTEST_SKIP() << "gdb-multiarch is not installed (scripts/bootstrap installs it)";
  }
  DebuggedRun run("14");
  Child& board = run.board();
  const int port = gdb_port(board);
  ASSERT_NE(port, 0) << board.err();
  const std::string gdb = run_gdb(kImage, port, R"(info registers pc sp
break FftCal
continue
bt
p SCORE_REF
p $s0
info all-registers
stepi
stepi
info registers pc
x/wx 0x40005414
x/wx 0x40005414
monitor time
delete
continue
)");
  EXPECT_THAT(gdb, HasSubstr("<Reset_Handler"));
  EXPECT_THAT(gdb, ContainsRegex("Breakpoint 1, (0x[0-9a-f]+ in )?FftCal"));
  EXPECT_THAT(gdb, ContainsRegex("#1 +0x[0-9a-f]+ in main \\(\\)"));
  EXPECT_THAT(gdb, ContainsRegex("\\$1 = [-0-9.e+]+"));  // SCORE_REF
  for (const char* reg : {"s31", "fpscr", "msp", "psp", "primask", "basepri", "control"}) {
    EXPECT_THAT(gdb, ContainsRegex(std::string("\n") + reg + " +")) << reg;
  }
  EXPECT_THAT(gdb, ContainsRegex("pc +0x80007[0-9a-f]+ +0x80007[0-9a-f]+ <FftCal"));
  // I2C1 SR1 read twice: a debugger read clears nothing, so both show the same flags.
  const std::regex sr1(R"(0x40005414:\s+(0x[0-9a-f]{8}))");
  std::vector<std::string> reads;
  for (auto it = std::sregex_iterator(gdb.begin(), gdb.end(), sr1); it != std::sregex_iterator();
       ++it) {
    reads.push_back((*it)[1]);
  }
  ASSERT_EQ(reads.size(), 2U) << gdb;
  EXPECT_EQ(reads[0], reads[1]);
  EXPECT_THAT(gdb, ContainsRegex("virtual time [0-9.]+ s, [0-9]+ instructions retired"));
  run.expect_ended_as_plain(gdb);
}

TEST(GdbOnBoard, AWatchpointOnAGlobalTheControllerWritesShowsEachNewValue) {
  if (!have_gdb()) {
    GTEST_SKIP() << "gdb-multiarch is not installed (scripts/bootstrap installs it)";
  }
  DebuggedRun run("2");
  Child& board = run.board();
  const int port = gdb_port(board);
  ASSERT_NE(port, 0) << board.err();
  // acc_z: the z count of the latest sample, written once a sample.
  const std::string gdb =
      run_gdb(kImage, port, "watch acc_z\ncontinue\ncontinue\ndelete\ncontinue\n");
  EXPECT_THAT(gdb, HasSubstr("Hardware watchpoint 1: acc_z"));
  EXPECT_THAT(gdb, ContainsRegex("Old value = 0\nNew value = [0-9]+"));
  EXPECT_THAT(gdb, ContainsRegex("Old value = [1-9][0-9]*\nNew value = [0-9]+"));
  run.expect_ended_as_plain(gdb);
}

// The text between the line "MARK-`name`" and the next "MARK-" line.
std::string marked(const std::string& gdb, const std::string& name) {
  const std::size_t begin = gdb.find("MARK-" + name + "\n");
  if (begin == std::string::npos) {
    return "";
  }
  const std::size_t from = begin + name.size() + 6;
  return gdb.substr(from, gdb.find("MARK-", from) - from);
}

TEST(GdbOnBoard, StepsBackLandWhereTheRunForwardWas) {
  if (!have_gdb()) {
    GTEST_SKIP() << "gdb-multiarch is not installed (scripts/bootstrap installs it)";
  }
  DebuggedRun run("1");
  Child& board = run.board();
  const int port = gdb_port(board);
  ASSERT_NE(port, 0) << board.err();
  // The registers and the time, between marks.
  const auto state = [](const std::string& name) {
    return "echo MARK-" + name + "\\n\ninfo registers r0 r1 r2 r3 r4 r5 sp lr pc xpsr\n" +
           "monitor time\necho MARK-\\n\n";
  };
  const std::string gdb = run_gdb(
      kImage, port,
      "break monitor_acc\ncontinue\ncontinue\n" + state("second") + "continue\n" + state("third") +
          "stepi\n" + state("one-step") + "stepi\nstepi\nreverse-stepi\nreverse-stepi\n" +
          state("stepped-back") + "reverse-continue\n" + state("back-to-third") +
          "reverse-continue\n" + state("back-to-second") + "delete\ncontinue\n");
  const std::string one_step = marked(gdb, "one-step");
  ASSERT_THAT(one_step, ContainsRegex("virtual time [0-9.]+ s, [0-9]+ instructions")) << gdb;
  EXPECT_EQ(marked(gdb, "stepped-back"), one_step);
  EXPECT_EQ(marked(gdb, "back-to-third"), marked(gdb, "third"));
  EXPECT_EQ(marked(gdb, "back-to-second"), marked(gdb, "second"));
  EXPECT_NE(marked(gdb, "second"), marked(gdb, "third"));
  EXPECT_THAT(marked(gdb, "back-to-second"), HasSubstr("<monitor_acc"));
  run.expect_ended_as_plain(gdb);
}

// `monitor time` as GDB sends it, without acknowledgements: the console output packets, then OK.
std::string monitor_time(testing::TestClient& client) {
  client.send_packet("qRcmd," + hex_bytes(std::string_view("time")));
  std::string text;
  for (std::optional<std::string> reply = client.read_packet();
       reply && *reply != "OK" && reply->starts_with('O'); reply = client.read_packet()) {
    const std::optional<std::vector<std::uint8_t>> bytes = parse_hex_bytes(reply->substr(1));
    if (bytes) {
      text.append(bytes->begin(), bytes->end());
    }
  }
  return text;
}

// While halted the board goes on serving its socket (a second client is refused) and virtual
// time stands still.
TEST(GdbOnBoard, CtrlCHaltsTheRunningBoardAndTimeStandsStill) {
  const fs::path uart = Child::scratch("uart");
  Child board({kImage.string(), "--gdb", "0", "--gdb-wait", "--uart", uart.string()});
  const int port = gdb_port(board);
  ASSERT_NE(port, 0) << board.err();
  testing::TestClient client(static_cast<std::uint16_t>(port));
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(client.exchange("QStartNoAckMode"), "OK");
  client.send_packet("vCont;c");
  ASSERT_TRUE(board.wait_for(
      [&] {
        std::error_code error;
        return fs::file_size(uart, error) > 0 && !error;
      },
      "the running board's first serial bytes"))
      << board.err();
  client.send_raw("\x03");
  EXPECT_EQ(client.read_packet().value_or("").substr(0, 3), "T02");
  const std::string first = monitor_time(client);
  {
    testing::TestClient second_client(static_cast<std::uint16_t>(port));
    second_client.send_packet("qC");
    EXPECT_THAT(second_client.read_packet().value_or(""), HasSubstr("one client at a time"));
  }
  const std::string second = monitor_time(client);
  EXPECT_THAT(first, ContainsRegex("virtual time [0-9.]+ s"));
  EXPECT_THAT(first, Not(HasSubstr("virtual time 0.000000000 s"))) << "the board never ran";
  EXPECT_EQ(first, second) << "virtual time ran on while halted";
  client.send_packet("k");
  EXPECT_EQ(board.wait(), 0) << board.err();
  fs::remove(uart);
}

// --speed paces a run that GDB continues as it paces one without GDB: 0.4 virtual seconds at
// real time take at least 0.4 s of wall time (unpaced, the board takes a few hundredths).
TEST(GdbOnBoard, AContinueKeepsTheSpeedAskedFor) {
  if (!have_gdb()) {
    GTEST_SKIP() << "gdb-multiarch is not installed (scripts/bootstrap installs it)";
  }
  Child board({kImage.string(), "--seconds", "0.4", "--speed", "1", "--gdb", "0", "--gdb-wait",
               "--uart", "/dev/null"});
  const int port = gdb_port(board);
  ASSERT_NE(port, 0) << board.err();
  const auto start = std::chrono::steady_clock::now();
  const std::string gdb = run_gdb(kImage, port, "continue\n");
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_THAT(gdb, HasSubstr("exited normally"));
  EXPECT_GE(wall, 0.4) << "a continue ran faster than --speed 1 allows";
  EXPECT_EQ(board.wait(), 0) << board.err();
}

TEST(GdbOnBoard, AFaultHaltsTheBoardWithItsReportThenTheLockupEndsIt) {
  if (!have_gdb()) {
    GTEST_SKIP() << "gdb-multiarch is not installed (scripts/bootstrap installs it)";
  }
  const test::TempFile crash{"gdb-crash.elf", test::build_elf(test::crash_image())};
  Child board(
      {crash.path().string(), "--seconds", "1", "--gdb", "0", "--gdb-wait", "--uart", "/dev/null"});
  const int port = gdb_port(board);
  ASSERT_NE(port, 0) << board.err();
  const std::string gdb =
      run_gdb(crash.path(), port, "continue\ninfo registers pc\ncontinue\nkill\n");
  // Halted at the handler's first instruction, the report on GDB's console; the fault is
  // precise, so it returns to the load.
  EXPECT_THAT(gdb, HasSubstr("fault: HardFault from 0x08000014 (reset+0x4): BusFault: PRECISERR "
                             "at 0x60000000; HardFault: FORCED"));
  EXPECT_THAT(gdb, HasSubstr("stacked frame at 0x20017FE0"));
  EXPECT_THAT(gdb, HasSubstr("lr 0xFFFFFFFF (not in the image)")) << "LR as reset left it";
  EXPECT_THAT(gdb, ContainsRegex("pc +0x8000018"));
  // Going on, the handler spins: the lockup ends the run.
  EXPECT_THAT(gdb, HasSubstr("lockup in fault"));
  EXPECT_THAT(gdb, HasSubstr("SIGSEGV"));
  board.wait();
  EXPECT_THAT(board.err(), HasSubstr("lockup"));
}

}  // namespace
}  // namespace quarvel::sim
