// The server on a real socket: addresses parsed and listened on, acknowledgements and
// retransmission, no-ack mode, hostile bytes, Ctrl-C during a run, a client leaving mid-run,
// one client at a time, and how each session ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <sstream>
#include <string>

#include "core/board_state_line.h"
#include "debug/gdb_hex.h"
#include "debug/gdb_packet.h"
#include "debug/gdb_server.h"
#include "fake_target.h"
#include "test_client.h"
#include "wait_until.h"

namespace quarvel::sim::testing {
namespace {

using SessionEnd = GdbServer::SessionEnd;
using namespace std::chrono_literals;

// A run that goes on until the server says it is interrupted; `polls` counts the asks.
FakeTarget::Run run_until_interrupted(std::atomic<int>& polls) {
  return [&polls](ResumeAction, const std::function<bool()>& interrupted) {
    const auto asked = [&] {
      ++polls;
      return interrupted();
    };
    if (!wait_until(asked, "the server to interrupt the run", 3s)) {
      return end_stop(99);  // never interrupted: the test sees W63
    }
    return StopEvent{};
  };
}

class GdbServerTest : public ::testing::Test {
 protected:
  // Sends `packet`, a request to run, and waits until the run asks whether it is interrupted.
  void start_run(TestClient& client, std::string_view packet) {
    client.send_packet(packet);
    EXPECT_EQ(client.read_byte(), '+');
    ASSERT_TRUE(wait_until([this] { return polls > 0; }, "the run to start"));
  }

  FakeTarget target;
  GdbServer server{GdbAddress{}};
  std::ostringstream report;
  std::atomic<int> polls = 0;
};

TEST(GdbAddress, ParsesPortOrHostAndPort) {
  const struct {
    std::string text;
    std::string host;
    std::uint16_t port;
  } cases[] = {
      {"3333", "127.0.0.1", 3333},
      {"0", "127.0.0.1", 0},
      {":3333", "127.0.0.1", 3333},
      {"0.0.0.0:1234", "0.0.0.0", 1234},
      {"localhost:65535", "localhost", 65535},
      {"[::1]:5", "::1", 5},
  };
  for (const auto& c : cases) {
    const GdbAddress address = parse_gdb_address(c.text);
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
  }
}

TEST(GdbAddress, RefusesWhatIsNoAddressAndSaysWhatToGive) {
  for (const std::string text : {"", "abc", "65536", "99999999", "-1", "3333 ", "host:", "1:2:3",
                                 "[::1]", "[::1]3333", "[]:3333", "0x10", "host:port"}) {
    try {
      parse_gdb_address(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const GdbServerError& e) {
      EXPECT_NE(std::string(e.what()).find("give PORT or HOST:PORT"), std::string::npos)
          << e.what();
    }
  }
}

TEST(GdbAddress, APortInUseIsAClearError) {
  const GdbServer first(GdbAddress{});
  EXPECT_NE(first.port(), 0);
  EXPECT_EQ(first.address(), "127.0.0.1:" + std::to_string(first.port()));
  try {
    const GdbServer second(GdbAddress{"127.0.0.1", first.port()});
    ADD_FAILURE() << "listened twice on " << first.address();
  } catch (const GdbServerError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot listen for GDB on '" + first.address() +
                                         "' (Address already in use): choose another port, or "
                                         "end the program that uses this one.");
  }
}

TEST_F(GdbServerTest, EachWayOfEndingASessionIsReported) {
  const struct {
    std::string last;  // empty: the client just closes
    SessionEnd end;
    std::string line;
  } cases[] = {
      {"D", SessionEnd::Detached, board_state_line(BoardRunState::Running, "GDB detached") + "\n"},
      {"k", SessionEnd::Killed, "GDB ended the session with kill\n"},
      {"vKill;1", SessionEnd::Killed, "GDB ended the session with kill\n"},
      {"", SessionEnd::Disconnected,
       board_state_line(BoardRunState::Running, "GDB disconnected without detaching") + "\n"},
  };
  for (const auto& c : cases) {
    report.str("");
    ServingThread serving(server, target, report);
    TestClient client(server.port());
    EXPECT_EQ(client.exchange("qC"), "QC1");
    if (!c.last.empty()) {
      client.send_packet(c.last);
    }
    if (c.last == "D") {
      EXPECT_EQ(client.read_packet(), "OK");
    }
    if (c.last.empty()) {
      client.close();
    }
    EXPECT_EQ(serving.wait(), c.end) << c.last;
    EXPECT_TRUE(report.str().starts_with("GDB server listening on " + server.address() +
                                         "\n[board-state gdb-attached] GDB connected from "
                                         "127.0.0.1:"))
        << report.str();
    EXPECT_TRUE(report.str().ends_with(c.line)) << report.str();
  }
}

TEST_F(GdbServerTest, AcknowledgesAsksAgainAndStopsAckingOnRequest) {
  ServingThread serving(server, target, report);
  TestClient client(server.port());
  client.send_raw("$qC#b5");  // bad checksum: asked again
  EXPECT_EQ(client.read_byte(), '-');
  EXPECT_EQ(client.exchange("qC"), "QC1");
  client.send_raw("-");  // lost: sent again
  EXPECT_EQ(client.read_packet(), "QC1");

  // Noise between packets, a stray Ctrl-C while stopped, packets too long or badly escaped.
  client.send_raw("hello\r\n\x03+");
  EXPECT_EQ(client.exchange("qC"), "QC1");
  EXPECT_EQ(client.exchange(std::string(kGdbPacketSize + 1, 'm')), "E02");
  client.send_raw(frame_packet(std::string(64 * kGdbPacketSize, 'q')));
  std::string before;
  EXPECT_EQ(client.read_packet(&before), "E02");
  EXPECT_EQ(before, "+");
  EXPECT_EQ(client.exchange("a}"), "E01");
  EXPECT_EQ(client.exchange(std::string(kGdbPacketSize, 'm')), "E01");  // longest accepted

  EXPECT_EQ(client.exchange("QStartNoAckMode"), "OK");
  client.send_packet("qC");
  before.clear();
  EXPECT_EQ(client.read_packet(&before), "QC1");
  EXPECT_EQ(before, "");
  client.send_raw("$qC#00");  // no '-' now: dropped
  client.send_packet("qAttached");
  before.clear();
  EXPECT_EQ(client.read_packet(&before), "1");
  EXPECT_EQ(before, "");
  client.send_packet("D");
  EXPECT_EQ(client.read_packet(), "OK");
  EXPECT_EQ(serving.wait(), SessionEnd::Detached);
}

TEST_F(GdbServerTest, RandomRequestsGetAnAnswerAndTheServerGoesOn) {
  ServingThread serving(server, target, report);
  TestClient client(server.port());
  std::mt19937 random(20240611);
  constexpr std::string_view kFirst = "gGpPmMXZzqQHT?bcs";  // no D, k or v: they would end it
  for (int n = 0; n < 300; ++n) {
    std::string request(1, kFirst[random() % kFirst.size()]);
    const std::size_t length = random() % 200;
    for (std::size_t i = 0; i < length; ++i) {
      request += static_cast<char>(random() % 3 == 0 ? random() % 256
                                                     : "0123456789abcdef,:;="[random() % 20]);
    }
    EXPECT_NE(client.exchange(escape_binary(request)), "(no reply)") << hex_bytes(request);
  }
  std::string noise;
  for (int i = 0; i < 100'000; ++i) {
    const char byte = static_cast<char>(random() % 256);
    noise += byte == '$' || byte == '-' ? 'x' : byte;  // no packet, no retransmission
  }
  client.send_raw(noise);
  client.send_raw("#00");  // ends any checksum the noise began
  std::string before;
  client.send_packet("qC");
  EXPECT_EQ(client.read_packet(&before), "QC1");
  client.close();
  EXPECT_EQ(serving.wait(), SessionEnd::Disconnected);
}

TEST_F(GdbServerTest, CtrlCStopsARunWithSigint) {
  target.runs.push_back(run_until_interrupted(polls));
  ServingThread serving(server, target, report);
  TestClient client(server.port());
  start_run(client, "vCont;c");
  // The run goes on polling, not stopped, until the interrupt comes.
  ASSERT_TRUE(wait_until([this] { return polls > 5; }, "the run to poll a few times"));
  client.send_raw("\x03");
  EXPECT_EQ(client.read_packet(), "T02thread:1;");
  client.send_raw("+");
  EXPECT_EQ(client.exchange("?"), "T02thread:1;");
  client.close();
  EXPECT_EQ(serving.wait(), SessionEnd::Disconnected);
  // Said around the run, for whoever follows the board's messages.
  EXPECT_NE(report.str().find(
                board_state_line(BoardRunState::GdbAttached, "GDB resumed the board") + "\n" +
                board_state_line(BoardRunState::Halted, "GDB halted the board") + "\n"),
            std::string::npos)
      << report.str();
}

TEST_F(GdbServerTest, AClientLeavingDuringARunStopsTheRun) {
  target.runs.push_back(run_until_interrupted(polls));
  ServingThread serving(server, target, report);
  TestClient client(server.port());
  start_run(client, "c");
  client.close();
  EXPECT_EQ(serving.wait(), SessionEnd::Disconnected);
  EXPECT_EQ(target.resumes, std::vector<ResumeAction>{ResumeAction::Continue});
}

TEST_F(GdbServerTest, OneClientAtATimeWhileStoppedAndWhileRunning) {
  target.runs.push_back(run_until_interrupted(polls));
  ServingThread serving(server, target, report);
  TestClient first(server.port());
  EXPECT_EQ(first.exchange("qC"), "QC1");
  const auto refused = [this] {
    TestClient second(server.port());
    second.send_packet("qSupported:multiprocess+;swbreak+");
    std::string before;
    EXPECT_EQ(second.read_packet(&before),
              "E.one client at a time: another GDB is attached to this board; detach it first");
    EXPECT_EQ(before, "+");
    EXPECT_TRUE(second.closed_by_server());
  };
  refused();
  EXPECT_EQ(first.exchange("qC"), "QC1");

  first.send_packet("c");
  EXPECT_EQ(first.read_byte(), '+');
  refused();
  first.send_raw("\x03");
  EXPECT_EQ(first.read_packet(), "T02thread:1;");
  first.send_raw("+");
  EXPECT_EQ(first.exchange("D"), "OK");
  EXPECT_EQ(serving.wait(), SessionEnd::Detached);
  const std::string text = report.str();
  const std::string line = "Refused GDB from 127.0.0.1:";
  EXPECT_NE(text.find(line), text.rfind(line)) << text;  // twice

  // The next client is served.
  ServingThread next(server, target, report);
  TestClient client(server.port());
  EXPECT_EQ(client.exchange("qC"), "QC1");
  client.close();
  EXPECT_EQ(next.wait(), SessionEnd::Disconnected);
}

TEST_F(GdbServerTest, AStopRequestEndsTheWaitAndTheRun) {
  std::atomic<bool> stop = false;
  std::atomic<int> asks = 0;
  const auto stop_requested = [&stop, &asks] {
    ++asks;
    return stop.load();
  };
  {
    ServingThread waiting(server, target, report, stop_requested);
    ASSERT_TRUE(wait_until([&asks] { return asks > 0; },
                           "the server to ask whether to stop while it waits for a client"));
    stop = true;
    EXPECT_EQ(waiting.wait(), SessionEnd::Stopped);  // no client came
  }
  stop = false;
  target.runs.push_back(run_until_interrupted(polls));
  ServingThread serving(server, target, report, stop_requested);
  TestClient client(server.port());
  start_run(client, "c");
  stop = true;
  EXPECT_EQ(client.read_packet(), "T02thread:1;");
  EXPECT_TRUE(client.closed_by_server());
  EXPECT_EQ(serving.wait(), SessionEnd::Stopped);
  EXPECT_TRUE(report.str().ends_with("GDB session ended: the board was asked to stop\n"))
      << report.str();
}

}  // namespace
}  // namespace quarvel::sim::testing
