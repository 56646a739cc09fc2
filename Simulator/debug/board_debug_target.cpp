#include "debug/board_debug_target.h"

#include <algorithm>
#include <cstdio>

#include "board/fault_report.h"
#include "core/cpu.h"
#include "core/memory_regions.h"
#include "debug/gdb_memory_map.h"

namespace quarvel::sim {
namespace {

// Where a debugger may read and write (memory_regions.h).
bool readable(std::uint32_t address, std::size_t length) {
  return debugger_may_access(kMemoryRegions, address, length);
}

std::optional<WatchKind> watch_kind(StopPointKind kind) {
  switch (kind) {
    case StopPointKind::WriteWatchpoint:
      return WatchKind::Write;
    case StopPointKind::ReadWatchpoint:
      return WatchKind::Read;
    case StopPointKind::AccessWatchpoint:
      return WatchKind::Access;
    default:
      return std::nullopt;
  }
}

StopPointKind stop_point_kind(WatchKind kind) {
  switch (kind) {
    case WatchKind::Write:
      return StopPointKind::WriteWatchpoint;
    case WatchKind::Read:
      return StopPointKind::ReadWatchpoint;
    case WatchKind::Access:
      break;
  }
  return StopPointKind::AccessWatchpoint;
}

CoreRegister core_register_of(DebugRegister reg) {
  const int n = static_cast<int>(reg);
  if (n >= 0 && n <= 12) {
    return core_register(static_cast<unsigned>(n));
  }
  if (n >= static_cast<int>(DebugRegister::S0) && n < static_cast<int>(DebugRegister::Fpscr)) {
    return fp_register(static_cast<unsigned>(n - static_cast<int>(DebugRegister::S0)));
  }
  switch (reg) {
    case DebugRegister::Sp:
      return CoreRegister::Sp;
    case DebugRegister::Lr:
      return CoreRegister::Lr;
    case DebugRegister::Pc:
      return CoreRegister::Pc;
    case DebugRegister::Xpsr:
      return CoreRegister::Xpsr;
    case DebugRegister::Msp:
      return CoreRegister::Msp;
    case DebugRegister::Psp:
      return CoreRegister::Psp;
    case DebugRegister::Primask:
      return CoreRegister::Primask;
    case DebugRegister::Basepri:
      return CoreRegister::Basepri;
    case DebugRegister::Faultmask:
      return CoreRegister::Faultmask;
    case DebugRegister::Control:
      return CoreRegister::Control;
    default:
      return CoreRegister::Fpscr;
  }
}

}  // namespace

BoardDebugTarget::BoardDebugTarget(Board& board, Picoseconds until)
    : board_(board), until_(until), fault_(std::make_shared<FaultWatch>()) {
  watch_faults();
}

// The processor's own listener, not the board's: a run repeated to go back must not halt at
// the faults it passes, and sees them all the same.
void BoardDebugTarget::watch_faults() {
  cpu().add_exception_listener([fault = fault_, &board = board_](const ExceptionEvent& e) {
    if (fault->active && e.kind == ExceptionEvent::Kind::Entry && is_fault(e.number)) {
      fault->entered = true;
      board.debug_port().cpu().request_stop();  // before the handler's first instruction
    }
  });
}

std::uint64_t BoardDebugTarget::retired() const {
  return cpu().counts().instructions;
}

// The debugger goes (a detach, a kill, a dropped connection): its stops go with it, so that the
// board runs on as if it had never been there.
BoardDebugTarget::~BoardDebugTarget() {
  fault_->active = false;
  set_stop_points(false);
}

std::uint32_t BoardDebugTarget::read_register(DebugRegister reg) const {
  return cpu().read_register(core_register_of(reg));
}

bool BoardDebugTarget::write_register(DebugRegister reg, std::uint32_t value) {
  const Change change{retired(), Change::Kind::Register, core_register_of(reg), value, {}};
  make(change);
  changes_.push_back(change);
  return true;
}

std::optional<std::vector<std::uint8_t>> BoardDebugTarget::read_memory(std::uint32_t address,
                                                                       std::size_t length) const {
  if (!readable(address, length)) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) {
    const auto at = static_cast<std::uint32_t>(address + i);
    const std::uint32_t word = cpu().read_u32(at & ~3U);
    bytes[i] = static_cast<std::uint8_t>(word >> (8 * (at & 3U)));
  }
  return bytes;
}

bool BoardDebugTarget::write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (!readable(address, bytes.size()) || !cpu().debug_write(address, bytes)) {
    return false;
  }
  changes_.push_back(
      {retired(), Change::Kind::Memory, CoreRegister::R0, address, {bytes.begin(), bytes.end()}});
  return true;
}

void BoardDebugTarget::make(const Change& change) {
  Cpu& cpu = this->cpu();
  switch (change.kind) {
    case Change::Kind::Register:
      cpu.write_register(change.reg, change.address_or_value);
      break;
    case Change::Kind::Memory:
      cpu.debug_write(change.address_or_value, change.bytes);
      break;
    case Change::Kind::Reset:
      cpu.system_reset();
      last_reset_ = Moment{board_.now(), retired()};
      break;
  }
}

bool BoardDebugTarget::insert_stop_point(StopPointKind kind, std::uint32_t address,
                                         std::uint32_t length) {
  if (const std::optional<WatchKind> watch = watch_kind(kind)) {
    if (!readable(address, std::max<std::uint32_t>(length, 1))) {
      return false;
    }
    cpu().debug_stops().set_watchpoint(address, length, *watch, true);
    watchpoints_.push_back({address, length, *watch});
    return true;
  }
  if (!readable(address, 2)) {
    return false;
  }
  breakpoints_.push_back(address & ~1U);
  cpu().debug_stops().set_breakpoint(address, true);
  return true;
}

bool BoardDebugTarget::remove_stop_point(StopPointKind kind, std::uint32_t address,
                                         std::uint32_t length) {
  if (const std::optional<WatchKind> watch = watch_kind(kind)) {
    cpu().debug_stops().set_watchpoint(address, length, *watch, false);
    const auto at = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const Watch& w) {
      return w.address == address && w.length == length && w.kind == *watch;
    });
    if (at != watchpoints_.end()) {
      watchpoints_.erase(at);
    }
    return true;
  }
  const auto at = std::find(breakpoints_.begin(), breakpoints_.end(), address & ~1U);
  if (at == breakpoints_.end() ||
      (kind != StopPointKind::SoftwareBreakpoint && kind != StopPointKind::HardwareBreakpoint)) {
    return false;
  }
  breakpoints_.erase(at);
  if (std::find(breakpoints_.begin(), breakpoints_.end(), address & ~1U) == breakpoints_.end()) {
    cpu().debug_stops().set_breakpoint(address, false);  // no other kind holds it
  }
  return true;
}

StopEvent BoardDebugTarget::resume(ResumeAction action, const std::function<bool()>& interrupted) {
  switch (action) {
    case ResumeAction::Continue:
      if (pace_) {
        pace_(board_.now(), true);
      }
      return stop_event(board_.run_until(until_, [&] {
        if (pace_) {
          pace_(board_.now(), false);
        }
        return !interrupted();
      }));
    case ResumeAction::Step:
      return stop_event(board_.debug_port().step(1, until_));
    case ResumeAction::ReverseStep:
      return step_back();
    case ResumeAction::ReverseContinue:
      break;
  }
  return continue_back();
}

// Back to the last instruction boundary before this one: where one step of the engine retired
// several instructions (an IT block), a repeated run to the count before ends where it is.
StopEvent BoardDebugTarget::step_back() {
  const std::uint64_t now = retired();
  StopEvent event;
  for (std::uint64_t target = now; target > 0;) {
    repeat_to(--target);
    if (retired() < now) {
      return event;  // Halted, one step back
    }
  }
  repeat_to(0);
  event.kind = StopEvent::Kind::HistoryEnd;
  return event;
}

// To the last place before this one where a breakpoint or watchpoint stopped the run.
StopEvent BoardDebugTarget::continue_back() {
  const std::optional<NotedStop> last = repeat_to(retired(), true);
  StopEvent event;
  if (!last) {
    repeat_to(0);
    event.kind = StopEvent::Kind::HistoryEnd;
    return event;
  }
  repeat_to(last->at);
  if (last->reason == StopReason::Breakpoint) {
    event.kind = StopEvent::Kind::Breakpoint;
  } else {
    event.kind = StopEvent::Kind::Watchpoint;
    event.address = last->watch->address;
    event.watch = stop_point_kind(last->watch->kind);
  }
  return event;
}

std::optional<NotedStop> BoardDebugTarget::repeat_to(std::uint64_t count, bool note_stops) {
  board_.restart();
  last_reset_.reset();  // the resets on the way are made again
  fault_->active = false;
  fault_->entered = false;
  watch_faults();
  Cpu& cpu = this->cpu();
  if (note_stops) {
    set_stop_points(true);
    cpu.debug_stops().note_stops(count);
  }
  std::erase_if(changes_, [count](const Change& change) { return change.at > count; });
  std::size_t next_change = 0;
  while (true) {
    while (next_change < changes_.size() && changes_[next_change].at <= retired()) {
      make(changes_[next_change++]);
    }
    const std::uint64_t goal = next_change < changes_.size() ? changes_[next_change].at : count;
    const RunResult result = board_.debug_port().run_to_count(goal, until_);
    if (result.reason != StopReason::Stepped || retired() >= count) {
      last_ = result;
      break;  // there, or the run ended on the way
    }
  }
  const std::optional<NotedStop> noted = cpu.debug_stops().last_noted_stop();
  cpu.debug_stops().note_stops(std::nullopt);
  set_stop_points(true);
  fault_->active = true;
  return noted;
}

void BoardDebugTarget::set_stop_points(bool on) {
  Cpu& cpu = this->cpu();
  for (const std::uint32_t address : breakpoints_) {
    cpu.debug_stops().set_breakpoint(address, on);
  }
  for (const Watch& watch : watchpoints_) {
    cpu.debug_stops().set_watchpoint(watch.address, watch.length, watch.kind, on);
  }
}

StopEvent BoardDebugTarget::stop_event(const RunResult& result) {
  last_ = result;
  StopEvent event;
  if (fault_->entered) {
    fault_->entered = false;
    event.kind = StopEvent::Kind::Fault;
    event.message = board_.debug_port().last_fault_report();
    return event;
  }
  switch (result.reason) {
    case StopReason::Breakpoint:
      event.kind = StopEvent::Kind::Breakpoint;
      break;
    case StopReason::Watchpoint:
      if (const std::optional<WatchHit> hit = cpu().debug_stops().last_watch_hit()) {
        event.kind = StopEvent::Kind::Watchpoint;
        event.address = hit->address;
        event.watch = stop_point_kind(hit->kind);
      }
      break;
    case StopReason::Stepped:
    case StopReason::Requested:
      event.kind = StopEvent::Kind::Halted;
      break;
    case StopReason::TimeLimit:
      event.kind = StopEvent::Kind::Ended;
      break;
    case StopReason::Lockup:
      event.kind = StopEvent::Kind::Fault;
      event.message = "quarvel-board: lockup in " + result.where + ": " + result.detail + "\n";
      break;
  }
  return event;
}

void BoardDebugTarget::reset_halt() {
  const Change change{retired(), Change::Kind::Reset, CoreRegister::R0, 0, {}};
  make(change);
  changes_.push_back(change);
}

std::optional<std::string> BoardDebugTarget::monitor(const std::string& command) {
  if (command == "time") {
    const auto seconds = [](Picoseconds at) { return static_cast<double>(at) / kPicosPerSecond; };
    char line[240];
    std::snprintf(line, sizeof line, "virtual time %.9f s, %llu instructions retired\n",
                  seconds(board_.now()), static_cast<unsigned long long>(retired()));
    std::string answer = line;
    if (last_reset_) {
      std::snprintf(line, sizeof line,
                    "since the last reset (at %.9f s): %.9f s, %llu instructions retired\n",
                    seconds(last_reset_->at), seconds(board_.now() - last_reset_->at),
                    static_cast<unsigned long long>(retired() - last_reset_->instructions));
      answer += line;
    }
    return answer;
  }
  return std::nullopt;
}

std::string BoardDebugTarget::monitor_help() const {
  return "time      the virtual time and the instructions retired since power-on, and since\n"
         "          the last reset\n";
}

std::vector<DebugTarget::Region> BoardDebugTarget::memory_regions() const {
  return listed_regions(kMemoryRegions);
}

}  // namespace quarvel::sim
