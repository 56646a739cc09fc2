// The requests GDB sends, answered from the fake target: a table of request and reply, the
// register file and memory both ways, stop points, every kind of stop reply, the resume
// actions each request asks for, the XML documents read in parts, and monitor commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug/gdb_hex.h"
#include "debug/gdb_packet.h"
#include "debug/gdb_registers.h"
#include "debug/gdb_session.h"
#include "fake_target.h"

namespace quarvel::sim::testing {
namespace {

using Then = GdbSession::Then;

std::string text_of_console(const std::vector<std::string>& packets) {
  std::string text;
  for (const std::string& packet : packets) {
    if (packet.starts_with('O') && packet != "OK") {
      const auto bytes = parse_hex_bytes(packet.substr(1));
      EXPECT_TRUE(bytes) << packet;
      text.append(bytes->begin(), bytes->end());
    }
  }
  return text;
}

class GdbSessionTest : public ::testing::Test {
 protected:
  GdbSession::Reply ask(std::string_view request) {
    return session.handle(request, [this] { return ++polls > interrupt_after; });
  }
  std::string answer(std::string_view request) {
    const auto reply = ask(request);
    EXPECT_EQ(reply.packets.size(), 1U) << request;
    return reply.packets.empty() ? "(none)" : reply.packets.back();
  }

  FakeTarget target;
  GdbSession session{target};
  int polls = 0;
  int interrupt_after = 1'000'000;
};

TEST_F(GdbSessionTest, AnswersEachRequestAsGdbExpects) {
  target.reg(DebugRegister::R0) = 0x12345678;
  target.reg(DebugRegister::Xpsr) = 0x01000000;
  target.reg(DebugRegister::Control) = 0x4;
  target.reg(DebugRegister::S0) = 0x3FC00000;
  target.reg(nth(DebugRegister::S0, 1)) = 0x11223344;  // d0's high word
  target.reg(DebugRegister::Fpscr) = 0x03000000;
  target.read_only = {DebugRegister::Xpsr};
  const struct {
    std::string request;
    std::vector<std::string> packets;
    Then then = Then::Serve;
  } cases[] = {
      {"?", {"T05thread:1;"}},
      {"qAttached", {"1"}},
      {"qAttached:1", {"1"}},
      {"qC", {"QC1"}},
      {"qfThreadInfo", {"m1"}},
      {"qsThreadInfo", {"l"}},
      {"qOffsets", {"Text=0;Data=0;Bss=0"}},
      {"qSymbol::", {"OK"}},
      {"Hg0", {"OK"}},
      {"Hc-1", {"OK"}},
      {"Hg1", {"OK"}},
      {"Hg2", {"E06"}},
      {"H", {"E06"}},
      {"T1", {"OK"}},
      {"T2", {"E06"}},
      {"vCont?", {"vCont;c;C;s;S;t"}},
      {"vCont;t", {"T00thread:1;"}},
      {"vCont;c:2", {"E06"}},
      {"vCont;r0,10", {"E01"}},
      {"vCont;Czz", {"E01"}},
      {"Czz", {"E01"}},
      {"czz", {"E01"}},
      // Registers: p numbers in target.xml order; xpsr is 0x10, control 0x16, d0 0x17.
      {"p0", {"78563412"}},
      {"p10", {"00000001"}},
      {"p16", {"04000000"}},
      {"p17", {"0000c03f44332211"}},
      {"p27", {"00000003"}},
      {"p28", {"E04"}},
      {"pzz", {"E04"}},
      {"p", {"E04"}},
      {"P1=efbeadde", {"OK"}},
      {"P1=efbead", {"E04"}},
      {"P1=efbeadzz", {"E04"}},
      {"P10=00000000", {"E04"}},
      {"P28=00000000", {"E04"}},
      {"P1", {"E01"}},
      {"G00", {"E04"}},
      // Memory: the fake's byte i of a region is i * 7 plus the region's top byte.
      {"m20000000,4", {"20272e35"}},
      {"m8000000,2", {"080f"}},
      {"m20000ffe,2", {"1219"}},
      {"m20000ffe,4", {"E03"}},  // runs past the end of SRAM
      {"m30000000,4", {"E03"}},
      {"m20000000,0", {"E01"}},
      {"mffffffff,2", {"E01"}},
      {"m20000000", {"E01"}},
      {"mzz,4", {"E01"}},
      {"m123456789,4", {"E01"}},
      {"M20000000,2:abcd", {"OK"}},
      {"M20000000,2:abc", {"E01"}},
      {"M20000000,2:zzzz", {"E01"}},
      {"M20000000,3:abcd", {"E01"}},
      {"M30000000,1:00", {"E03"}},
      {"M20000000,1", {"E01"}},
      {"X20000000,0:", {"OK"}},
      {"X30000000,1:a", {"E03"}},
      {"X20000000,2:a", {"E01"}},
      // Stop points of an unknown type, or malformed.
      {"Z5,20000000,4", {""}},
      {"Z", {""}},
      {"Z0,zz,2", {"E01"}},
      {"Z0,8000100", {"E01"}},
      {"Z0,30000000,2", {"E05"}},
      {"z0,8000100,2", {"E05"}},  // not set
      // Documents: unknown annex or bad window.
      {"qXfer:features:read:other.xml:0,100", {"E01"}},
      {"qXfer:features:read:target.xml:zz", {"E01"}},
      {"qXfer:memory-map:read:x:0,100", {"E01"}},
      {"qXfer:threads:read::0,100", {""}},
      {"qRcmd,zz", {"E01"}},
      {"qRcmd,6", {"E01"}},
      // What the server does not know.
      {"", {""}},
      {"vMustReplyEmpty", {""}},
      {"qTStatus", {""}},
      {"QNonStop:1", {""}},
      {"bx", {""}},
      {"!", {""}},
      {"\x01\xff", {""}},
      // The ends of a session.
      {"QStartNoAckMode", {"OK"}, Then::StopAcking},
      {"D", {"OK"}, Then::Detach},
      {"D;1", {"OK"}, Then::Detach},
      {"k", {}, Then::Kill},
      {"vKill;1", {"OK"}, Then::Kill},
  };
  for (const auto& c : cases) {
    const auto reply = ask(c.request);
    EXPECT_EQ(reply.packets, c.packets) << c.request;
    EXPECT_EQ(reply.then, c.then) << c.request;
  }
  EXPECT_EQ(target.reg(nth(DebugRegister::R0, 1)), 0xDEADBEEF);
  EXPECT_EQ(answer("m20000000,2"), "abcd");
  EXPECT_TRUE(target.resumes.empty());
}

TEST_F(GdbSessionTest, RegisterFileRoundTripsThroughGAndG) {
  for (int r = 0; r < kDebugRegisterCount; ++r) {
    target.registers[static_cast<std::size_t>(r)] = 0x01020304U * static_cast<std::uint32_t>(r + 1);
  }
  const std::string all = answer("g");
  constexpr std::size_t kWord = 8;  // hex digits
  // 23 core and system registers, 16 d registers of two words, fpscr.
  ASSERT_EQ(all.size(), (23 + 32 + 1) * kWord);
  EXPECT_EQ(all.substr(0, kWord), "04030201");                            // r0
  EXPECT_EQ(all.substr(15 * kWord, kWord), answer("pf"));                 // pc
  EXPECT_EQ(all.substr(23 * kWord, 2 * kWord), answer("p17"));            // d0 = s0, s1
  EXPECT_EQ(all.substr(54 * kWord, kWord), answer("p26").substr(kWord));  // s31: d15's high word

  FakeTarget copy;
  GdbSession copy_session(copy);
  EXPECT_EQ(copy_session.handle("G" + all, [] { return false; }).packets,
            std::vector<std::string>{"OK"});
  EXPECT_EQ(copy.registers, target.registers);
  EXPECT_EQ(answer("G" + all.substr(8)), "E04");  // one word short: nothing written
  copy.read_only = {DebugRegister::Fpscr};
  EXPECT_EQ(copy_session.handle("G" + all, [] { return false; }).packets,
            std::vector<std::string>{"E04"});
}

TEST_F(GdbSessionTest, MemoryRoundTripsInHexAndBinary) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) {
    bytes += static_cast<char>(b);
  }
  EXPECT_EQ(answer("X20000100,100:" + bytes), "OK");
  EXPECT_EQ(answer("m20000100,100"), hex_bytes(bytes));
  EXPECT_EQ(answer("M40000000,4:" + hex_bytes("\x10\x20\x30\x40")), "OK");
  EXPECT_EQ(answer("m40000000,4"), "10203040");
  // A long read gets what fits in one packet; GDB asks again for the rest.
  EXPECT_EQ(answer("m20000000,ffffffff").size(), kGdbPacketSize);
}

TEST_F(GdbSessionTest, StopPointsReachTheTargetAsGdbSetsThem) {
  const struct {
    std::string type;
    StopPointKind kind;
  } kinds[] = {{"0", StopPointKind::SoftwareBreakpoint},
               {"1", StopPointKind::HardwareBreakpoint},
               {"2", StopPointKind::WriteWatchpoint},
               {"3", StopPointKind::ReadWatchpoint},
               {"4", StopPointKind::AccessWatchpoint}};
  for (const auto& k : kinds) {
    EXPECT_EQ(answer("Z" + k.type + ",20000010,4;X2,ab"), "OK") << k.type;
    EXPECT_EQ(target.points, (std::set<FakeTarget::Point>{{k.kind, 0x20000010, 4}})) << k.type;
    EXPECT_EQ(answer("z" + k.type + ",20000010,4"), "OK") << k.type;
    EXPECT_TRUE(target.points.empty()) << k.type;
  }
}

TEST_F(GdbSessionTest, EachStopIsReportedAsGdbReadsIt) {
  const StopEvent fault{.kind = StopEvent::Kind::Fault,
                        .message = "HardFault: forced\nat 0x08000104\n"};
  const struct {
    std::string request;
    StopEvent stop;
    std::vector<std::string> packets;
  } cases[] = {
      {"s", stop_of(StopEvent::Kind::Halted), {"T05thread:1;"}},
      {"c", stop_of(StopEvent::Kind::Breakpoint), {"T05thread:1;swbreak:;"}},
      {"c",
       watch_stop(StopPointKind::WriteWatchpoint, 0x20000010),
       {"T05thread:1;watch:20000010;"}},
      {"c",
       watch_stop(StopPointKind::ReadWatchpoint, 0x20000ffc),
       {"T05thread:1;rwatch:20000ffc;"}},
      {"c", watch_stop(StopPointKind::AccessWatchpoint, 0x4), {"T05thread:1;awatch:4;"}},
      {"c", fault, {"O" + hex_bytes(fault.message), "T0bthread:1;"}},
      {"bc", stop_of(StopEvent::Kind::HistoryEnd), {"T05thread:1;replaylog:begin;"}},
      {"bs", stop_of(StopEvent::Kind::Halted), {"T05thread:1;"}},
      {"c", end_stop(3), {"W03"}},
      {"c", end_stop(0x1ff), {"Wff"}},
  };
  ask("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=i386");
  for (const auto& c : cases) {
    target.runs.push_back(stops_with(c.stop));
    EXPECT_EQ(ask(c.request).packets, c.packets) << c.request;
    EXPECT_EQ(ask("?").packets.back(), c.packets.back()) << c.request;
  }

  // A breakpoint GDB set with Z1 is a hardware one.
  target.reg(DebugRegister::Pc) = 0x08000100;
  EXPECT_EQ(answer("Z1,8000100,2"), "OK");
  target.runs.push_back(stops_with(stop_of(StopEvent::Kind::Breakpoint)));
  EXPECT_EQ(answer("c"), "T05thread:1;hwbreak:;");
}

TEST_F(GdbSessionTest, BreakpointReasonsOnlyForAGdbThatAskedForThem) {
  ask("qSupported:multiprocess+");
  target.runs.push_back(stops_with(stop_of(StopEvent::Kind::Breakpoint)));
  EXPECT_EQ(answer("c"), "T05thread:1;");
}

TEST_F(GdbSessionTest, EachResumeRequestRunsTheTargetAsAsked) {
  const struct {
    std::string request;
    ResumeAction action;
    std::uint32_t pc;
  } cases[] = {
      {"c", ResumeAction::Continue, 0x08000000},
      {"s", ResumeAction::Step, 0x08000000},
      {"c8000200", ResumeAction::Continue, 0x08000200},
      {"s8000202", ResumeAction::Step, 0x08000202},
      {"C05", ResumeAction::Continue, 0x08000000},
      {"S0b;8000300", ResumeAction::Step, 0x08000300},
      {"bc", ResumeAction::ReverseContinue, 0x08000000},
      {"bs", ResumeAction::ReverseStep, 0x08000000},
      {"vCont;c", ResumeAction::Continue, 0x08000000},
      {"vCont;s:1", ResumeAction::Step, 0x08000000},
      {"vCont;s:1;c", ResumeAction::Step, 0x08000000},
      {"vCont;s:2;c:-1", ResumeAction::Continue, 0x08000000},
      {"vCont;S05:1", ResumeAction::Step, 0x08000000},
      {"vCont;C0b", ResumeAction::Continue, 0x08000000},
  };
  for (const auto& c : cases) {
    target.reg(DebugRegister::Pc) = 0x08000000;
    target.resumes.clear();
    EXPECT_EQ(answer(c.request), "T05thread:1;") << c.request;
    EXPECT_EQ(target.resumes, std::vector<ResumeAction>{c.action}) << c.request;
    EXPECT_EQ(target.reg(DebugRegister::Pc), c.pc) << c.request;
  }
  target.read_only = {DebugRegister::Pc};
  target.resumes.clear();
  EXPECT_EQ(answer("c8000200"), "E04");
  EXPECT_TRUE(target.resumes.empty());
}

TEST_F(GdbSessionTest, AnInterruptedRunStopsWithSigint) {
  interrupt_after = 3;
  target.runs.push_back([](ResumeAction, const std::function<bool()>& interrupted) {
    int calls = 0;
    while (!interrupted() && ++calls < 100) {
    }
    return StopEvent{};
  });
  EXPECT_EQ(answer("c"), "T02thread:1;");
  EXPECT_EQ(polls, 4);  // stopped at the first true
}

TEST_F(GdbSessionTest, DocumentsReadInPartsMakeTheWhole) {
  const struct {
    std::string prefix;
    std::string document;
  } documents[] = {
      {"qXfer:features:read:target.xml:", gdb_target_description()},
      {"qXfer:memory-map:read::",
       "<?xml version=\"1.0\"?>\n"
       "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
       "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
       "<memory-map>\n"
       "  <memory type=\"rom\" start=\"0x8000000\" length=\"0x1000\"/>\n"
       "  <memory type=\"ram\" start=\"0x20000000\" length=\"0x1000\"/>\n"
       "  <memory type=\"ram\" start=\"0x40000000\" length=\"0x1000\"/>\n"
       "</memory-map>\n"},
  };
  for (const auto& d : documents) {
    for (const std::string window : {"100", "ffff"}) {
      std::string whole;
      std::string part;
      do {
        part =
            answer(d.prefix + hex_number(static_cast<std::uint32_t>(whole.size())) + "," + window);
        ASSERT_TRUE(part.starts_with('m') || part.starts_with('l')) << part;
        ASSERT_LE(part.size(), kGdbPacketSize);
        whole += part.substr(1);
      } while (part[0] == 'm');
      EXPECT_EQ(whole, d.document) << d.prefix;
    }
    EXPECT_EQ(answer(d.prefix + "ffff0,10"), "l");
  }
}

TEST_F(GdbSessionTest, TargetDescriptionHasTheRegistersGdbRequires) {
  const std::string& xml = gdb_target_description();
  std::string names;
  for (std::size_t at = xml.find("name=\""); at != std::string::npos;
       at = xml.find("name=\"", at + 1)) {
    names += xml.substr(at + 6, xml.find('"', at + 6) - at - 6) + " ";
  }
  EXPECT_EQ(names,
            "org.gnu.gdb.arm.m-profile r0 r1 r2 r3 r4 r5 r6 r7 r8 r9 r10 r11 r12 sp lr pc xpsr "
            "org.gnu.gdb.arm.m-system msp psp primask basepri faultmask control "
            "org.gnu.gdb.arm.vfp d0 d1 d2 d3 d4 d5 d6 d7 d8 d9 d10 d11 d12 d13 d14 d15 fpscr ");
  EXPECT_NE(xml.find("<reg name=\"d15\" bitsize=\"64\" type=\"ieee_double\"/>"), std::string::npos);
}

TEST_F(GdbSessionTest, MonitorCommandsAnswerOnTheConsoleThenOk) {
  const struct {
    std::string command;
    std::string output;
  } cases[] = {
      {"echo hi", "hi\n"},
      {"  echo spaced  ", "spaced\n"},
      {"frob 1", "Unknown monitor command 'frob 1'; 'monitor help' lists the commands.\n"},
      {"reset", "The board is reset and held before its first instruction.\n"},
      {"reset halt", "The board is reset and held before its first instruction.\n"},
      {"halt", "The board is halted.\n"},
  };
  for (const auto& c : cases) {
    const auto reply = ask("qRcmd," + hex_bytes(c.command));
    EXPECT_EQ(text_of_console(reply.packets), c.output) << c.command;
    EXPECT_EQ(reply.packets.back(), "OK") << c.command;
  }
  EXPECT_EQ(target.resets, 2);

  for (const std::string help : {"help", ""}) {
    const std::string text = text_of_console(ask("qRcmd," + hex_bytes(help)).packets);
    EXPECT_TRUE(text.starts_with("help ")) << text;
    EXPECT_NE(text.find("\nreset "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(target.monitor_help())) << text;
  }

  // Output longer than a packet comes in several.
  const std::string long_text(3 * kGdbPacketSize, 'x');
  const auto reply = ask("qRcmd," + hex_bytes("echo " + long_text));
  EXPECT_GT(reply.packets.size(), 4U);
  for (const std::string& packet : reply.packets) {
    EXPECT_LE(packet.size(), kGdbPacketSize);
  }
  EXPECT_EQ(text_of_console(reply.packets), long_text + "\n");
}

TEST_F(GdbSessionTest, AdvertisesWhatItServes) {
  const std::string supported = answer("qSupported:multiprocess+;swbreak+");
  for (const std::string feature :
       {"PacketSize=1000", "qXfer:features:read+", "qXfer:memory-map:read+", "QStartNoAckMode+",
        "ReverseStep+", "ReverseContinue+", "vContSupported+", "swbreak+", "hwbreak+"}) {
    EXPECT_NE((";" + supported + ";").find(";" + feature + ";"), std::string::npos) << feature;
  }
}

}  // namespace
}  // namespace quarvel::sim::testing
