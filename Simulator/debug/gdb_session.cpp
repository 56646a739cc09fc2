#include "debug/gdb_session.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "core/text_excerpt.h"
#include "debug/gdb_hex.h"
#include "debug/gdb_memory_map.h"
#include "debug/gdb_packet.h"
#include "debug/gdb_registers.h"

namespace quarvel::sim {
namespace {

using Reply = GdbSession::Reply;

constexpr std::string_view kThread = "thread:1;";
constexpr std::string_view kStopped = "T05thread:1;";

constexpr std::string_view kServerHelp =
    "help      list the monitor commands\n"
    "reset     reset the board and hold it before the first instruction (also 'reset halt')\n"
    "          (then 'maintenance flush register-cache' so GDB rereads the registers)\n"
    "halt      the board is halted whenever GDB can send a command; said for IDEs that ask\n";

// Z0..Z4 in order.
constexpr std::array kStopPointKinds{
    StopPointKind::SoftwareBreakpoint, StopPointKind::HardwareBreakpoint,
    StopPointKind::WriteWatchpoint, StopPointKind::ReadWatchpoint, StopPointKind::AccessWatchpoint};

Reply reply(std::string payload) {
  return {{std::move(payload)}, GdbSession::Then::Serve};
}

Reply unsupported() {
  return reply("");
}

Reply error(std::string_view code) {
  return reply(std::string(code));
}

Reply ok_or(bool done, std::string_view code) {
  return reply(std::string(done ? "OK" : code));
}

// Console output: O packets of at most kGdbPacketSize bytes each.
void add_console_output(Reply& reply, std::string_view text) {
  constexpr std::size_t kChunk = (kGdbPacketSize - 1) / 2;
  for (std::size_t at = 0; at < text.size(); at += kChunk) {
    reply.packets.push_back(std::string("O").append(hex_bytes(text.substr(at, kChunk))));
  }
}

struct Pair {
  std::uint32_t first;
  std::uint32_t second;
};

// "A,B", two hex numbers.
std::optional<Pair> parse_pair(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) {
    return std::nullopt;
  }
  const auto first = parse_hex_number(text.substr(0, comma));
  const auto second = parse_hex_number(text.substr(comma + 1));
  if (!first || !second) {
    return std::nullopt;
  }
  return Pair{*first, *second};
}

// A non-empty range that does not wrap past 0xFFFFFFFF.
bool in_address_space(std::uint32_t address, std::size_t length) {
  return length > 0 && address + std::uint64_t{length} - 1 <= 0xFFFFFFFFU;
}

// The only thread, as H, T and vCont name it: 1, or 0 (any) and -1 (all).
bool names_our_thread(std::string_view id) {
  return id == "1" || id == "0" || id == "-1";
}

std::string_view watch_reason(StopPointKind kind) {
  switch (kind) {
    case StopPointKind::ReadWatchpoint:
      return "rwatch";
    case StopPointKind::AccessWatchpoint:
      return "awatch";
    default:  // a write watchpoint
      return "watch";
  }
}

std::string trimmed(std::string text) {
  const auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (!text.empty() && space(static_cast<unsigned char>(text.back()))) {
    text.pop_back();
  }
  const auto first = std::find_if_not(text.begin(), text.end(), space);
  return std::string(first, text.end());
}

}  // namespace

GdbSession::GdbSession(DebugTarget& target) : target_(target), last_stop_(kStopped) {}

Reply GdbSession::handle(std::string_view request, const std::function<bool()>& interrupted) {
  if (request.empty()) {
    return unsupported();
  }
  const std::string_view args = request.substr(1);
  switch (request[0]) {
    case '?':
      return reply(last_stop_);
    case 'g':
      return reply(read_gdb_registers(target_));
    case 'G':
      return ok_or(write_gdb_registers(target_, args), kGdbNoRegister);
    case 'p':
      return read_register(args);
    case 'P':
      return write_register(args);
    case 'm':
      return read_memory(args);
    case 'M':
      return write_memory(args, false);
    case 'X':
      return write_memory(args, true);
    case 'c':
      return resume_at(ResumeAction::Continue, args, interrupted);
    case 's':
      return resume_at(ResumeAction::Step, args, interrupted);
    case 'C':
      return resume_with_signal(ResumeAction::Continue, args, interrupted);
    case 'S':
      return resume_with_signal(ResumeAction::Step, args, interrupted);
    case 'b':
      if (args == "c" || args == "s") {
        return resume(args == "c" ? ResumeAction::ReverseContinue : ResumeAction::ReverseStep,
                      interrupted);
      }
      return unsupported();
    case 'Z':
    case 'z':
      return stop_point(request[0] == 'Z', args);
    case 'H':
      return ok_or(!args.empty() && names_our_thread(args.substr(1)), kGdbNoThread);
    case 'T':
      return ok_or(args == "1", kGdbNoThread);
    case 'D':
      return {{"OK"}, Then::Detach};
    case 'k':
      return {{}, Then::Kill};
    case 'q':
      return query(request);
    case 'Q':
      return request == "QStartNoAckMode" ? Reply{{"OK"}, Then::StopAcking} : unsupported();
    case 'v':
      if (request == "vCont?") {
        return reply("vCont;c;C;s;S;t");
      }
      if (request.starts_with("vCont;")) {
        return continue_threads(request.substr(6), interrupted);
      }
      if (request.starts_with("vKill")) {
        return {{"OK"}, Then::Kill};
      }
      return unsupported();
    default:
      return unsupported();
  }
}

Reply GdbSession::query(std::string_view request) {
  if (request.starts_with("qSupported")) {
    // GDB lists what it understands after ':': the breakpoint stop reasons matter here.
    const std::string features =
        std::string(";").append(request.substr(request.find(':') + 1)).append(";");
    reports_swbreak_ = features.find(";swbreak+;") != std::string::npos;
    reports_hwbreak_ = features.find(";hwbreak+;") != std::string::npos;
    return reply("PacketSize=" + hex_number(kGdbPacketSize) +
                 ";qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+"
                 ";ReverseStep+;ReverseContinue+;vContSupported+;swbreak+;hwbreak+");
  }
  if (request == "qAttached" || request.starts_with("qAttached:")) {
    return reply("1");  // GDB detaches rather than kills when it quits
  }
  if (request == "qC") {
    return reply("QC1");
  }
  if (request == "qfThreadInfo") {
    return reply("m1");
  }
  if (request == "qsThreadInfo") {
    return reply("l");
  }
  if (request == "qOffsets") {
    return reply("Text=0;Data=0;Bss=0");  // the image runs where it was linked
  }
  if (request.starts_with("qSymbol:")) {
    return reply("OK");  // no symbols wanted
  }
  if (request.starts_with("qRcmd,")) {
    return monitor(request.substr(6));
  }
  constexpr std::string_view kFeatures = "qXfer:features:read:";
  if (request.starts_with(kFeatures)) {
    return transfer(request.substr(kFeatures.size()), "target.xml", gdb_target_description());
  }
  constexpr std::string_view kMemoryMap = "qXfer:memory-map:read:";
  if (request.starts_with(kMemoryMap)) {
    return transfer(request.substr(kMemoryMap.size()), "",
                    gdb_memory_map(target_.memory_regions()));
  }
  return unsupported();
}

// "ANNEX:OFFSET,LENGTH": 'm' and a part of the document, 'l' and its last part.
Reply GdbSession::transfer(std::string_view args, std::string_view annex,
                           const std::string& document) {
  const std::size_t colon = args.find(':');
  if (colon == std::string_view::npos || args.substr(0, colon) != annex) {
    return error(kGdbMalformed);
  }
  const auto window = parse_pair(args.substr(colon + 1));
  if (!window) {
    return error(kGdbMalformed);
  }
  std::string part;
  std::size_t at = window->first;
  for (std::size_t taken = 0; at < document.size() && taken < window->second; ++at, ++taken) {
    const std::string escaped = escape_binary(std::string_view(document).substr(at, 1));
    if (1 + part.size() + escaped.size() > kGdbPacketSize) {
      break;
    }
    part += escaped;
  }
  return reply((at < document.size() ? "m" : "l") + part);
}

Reply GdbSession::monitor(std::string_view hex_command) {
  const auto bytes = parse_hex_bytes(hex_command);
  if (!bytes) {
    return error(kGdbMalformed);
  }
  const std::string command = trimmed(std::string(bytes->begin(), bytes->end()));
  std::string output;
  if (command.empty() || command == "help") {
    output = std::string(kServerHelp) + target_.monitor_help();
  } else if (command == "halt") {
    output = "The board is halted.\n";
  } else if (command == "reset" || command == "reset halt") {
    target_.reset_halt();
    last_stop_ = kStopped;
    output = "The board is reset and held before its first instruction.\n";
  } else if (auto answer = target_.monitor(command)) {
    output = std::move(*answer);
  } else {
    output =
        "Unknown monitor command " + excerpt(command) + "; 'monitor help' lists the commands.\n";
  }
  Reply answer;
  add_console_output(answer, output);
  answer.packets.emplace_back("OK");
  return answer;
}

Reply GdbSession::read_register(std::string_view args) const {
  const auto number = parse_hex_number(args);
  const auto value = number ? read_gdb_register(target_, *number) : std::nullopt;
  return value ? reply(*value) : error(kGdbNoRegister);
}

Reply GdbSession::write_register(std::string_view args) {
  const std::size_t equals = args.find('=');
  const auto number = parse_hex_number(args.substr(0, equals));
  if (equals == std::string_view::npos || !number) {
    return error(kGdbMalformed);
  }
  return ok_or(write_gdb_register(target_, *number, args.substr(equals + 1)), kGdbNoRegister);
}

// At most what fits in one reply: GDB asks again for the rest.
Reply GdbSession::read_memory(std::string_view args) const {
  const auto range = parse_pair(args);
  const std::size_t length = range ? std::min<std::size_t>(range->second, kGdbPacketSize / 2) : 0;
  if (!range || !in_address_space(range->first, length)) {
    return error(kGdbMalformed);
  }
  const auto bytes = target_.read_memory(range->first, length);
  return bytes ? reply(hex_bytes(*bytes)) : error(kGdbNoMemory);
}

// "ADDRESS,LENGTH:DATA", DATA in hex (M) or binary (X). GDB probes X with a zero length.
Reply GdbSession::write_memory(std::string_view args, bool binary) {
  const std::size_t colon = args.find(':');
  const auto range = parse_pair(args.substr(0, colon));
  if (colon == std::string_view::npos || !range) {
    return error(kGdbMalformed);
  }
  const std::string_view data = args.substr(colon + 1);
  std::optional<std::vector<std::uint8_t>> bytes =
      binary ? std::vector<std::uint8_t>(data.begin(), data.end()) : parse_hex_bytes(data);
  if (!bytes || bytes->size() != range->second) {
    return error(kGdbMalformed);
  }
  if (bytes->empty()) {
    return reply("OK");
  }
  if (!in_address_space(range->first, bytes->size())) {
    return error(kGdbNoMemory);
  }
  return ok_or(target_.write_memory(range->first, *bytes), kGdbNoMemory);
}

// "TYPE,ADDRESS,KIND[;conditions]": conditions are not advertised and so ignored.
Reply GdbSession::stop_point(bool insert, std::string_view args) {
  if (args.size() < 2 || args[0] < '0' || args[0] > '4' || args[1] != ',') {
    return unsupported();
  }
  const StopPointKind kind = kStopPointKinds[static_cast<std::size_t>(args[0] - '0')];
  const std::string_view where = args.substr(2);
  const auto point = parse_pair(where.substr(0, where.find(';')));
  if (!point) {
    return error(kGdbMalformed);
  }
  const bool done = insert ? target_.insert_stop_point(kind, point->first, point->second)
                           : target_.remove_stop_point(kind, point->first, point->second);
  if (done && kind == StopPointKind::HardwareBreakpoint) {
    if (insert) {
      hardware_breakpoints_.insert(point->first);
    } else {
      hardware_breakpoints_.erase(point->first);
    }
  }
  return ok_or(done, kGdbNoStopPoint);
}

// "SIG[;ADDRESS]": the board takes no signals, so SIG is checked and dropped.
Reply GdbSession::resume_with_signal(ResumeAction action, std::string_view args,
                                     const std::function<bool()>& interrupted) {
  const std::size_t semicolon = args.find(';');
  if (!parse_hex_number(args.substr(0, semicolon))) {
    return error(kGdbMalformed);
  }
  return resume_at(action, semicolon == std::string_view::npos ? "" : args.substr(semicolon + 1),
                   interrupted);
}

Reply GdbSession::resume_at(ResumeAction action, std::string_view address,
                            const std::function<bool()>& interrupted) {
  if (!address.empty()) {
    const auto pc = parse_hex_number(address);
    if (!pc) {
      return error(kGdbMalformed);
    }
    if (!target_.write_register(DebugRegister::Pc, *pc)) {
      return error(kGdbNoRegister);
    }
  }
  return resume(action, interrupted);
}

// "ACTION[:THREAD];...": the first action for thread 1 (or for all) applies.
Reply GdbSession::continue_threads(std::string_view actions,
                                   const std::function<bool()>& interrupted) {
  while (!actions.empty()) {
    const std::size_t end = actions.find(';');
    const std::string_view item = actions.substr(0, end);
    actions = end == std::string_view::npos ? "" : actions.substr(end + 1);
    const std::size_t colon = item.find(':');
    if (colon != std::string_view::npos && !names_our_thread(item.substr(colon + 1))) {
      continue;
    }
    const std::string_view action = item.substr(0, colon);
    if (action == "c" || action == "s") {
      return resume(action == "c" ? ResumeAction::Continue : ResumeAction::Step, interrupted);
    }
    if ((action.starts_with('C') || action.starts_with('S')) &&
        parse_hex_number(action.substr(1))) {
      return resume(action[0] == 'C' ? ResumeAction::Continue : ResumeAction::Step, interrupted);
    }
    if (action == "t") {
      return reply("T00" + std::string(kThread));
    }
    return error(kGdbMalformed);
  }
  return error(kGdbNoThread);
}

Reply GdbSession::resume(ResumeAction action, const std::function<bool()>& interrupted) {
  if (run_listener_) {
    run_listener_(true);
  }
  bool seen = false;
  const StopEvent stop = target_.resume(action, [&] {
    seen = seen || interrupted();
    return seen;
  });
  if (run_listener_ && stop.kind != StopEvent::Kind::Ended) {
    run_listener_(false);
  }
  Reply answer;
  if (stop.kind == StopEvent::Kind::Fault) {
    add_console_output(answer, stop.message);
  }
  last_stop_ = stop_reply(stop, seen);
  answer.packets.push_back(last_stop_);
  return answer;
}

std::string GdbSession::stop_reply(const StopEvent& stop, bool interrupted) const {
  const std::string thread(kThread);
  switch (stop.kind) {
    case StopEvent::Kind::Halted:
      return (interrupted ? "T02" : "T05") + thread;
    case StopEvent::Kind::Breakpoint: {
      const bool hardware =
          hardware_breakpoints_.contains(target_.read_register(DebugRegister::Pc));
      const bool said = hardware ? reports_hwbreak_ : reports_swbreak_;
      return "T05" + thread + (said ? (hardware ? "hwbreak:;" : "swbreak:;") : "");
    }
    case StopEvent::Kind::Watchpoint:
      return "T05" + thread + std::string(watch_reason(stop.watch)) + ":" +
             hex_number(stop.address) + ";";
    case StopEvent::Kind::Fault:
      return "T0b" + thread;
    case StopEvent::Kind::HistoryEnd:
      return "T05" + thread + "replaylog:begin;";
    case StopEvent::Kind::Ended:
      return std::string("W").append(hex_byte(static_cast<std::uint8_t>(stop.exit_code)));
  }
  return std::string(kStopped);
}

}  // namespace quarvel::sim
