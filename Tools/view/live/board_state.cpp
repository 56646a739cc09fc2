#include "board_state.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace quarvel::view {
namespace {

// What quarvel-board prints on standard error.
constexpr std::string_view kMessage = "quarvel-board: ";
constexpr std::string_view kLockup = "quarvel-board: lockup at ";
constexpr std::string_view kFault = "quarvel-board: fault: ";
constexpr std::string_view kGdbServer = "quarvel-board: GDB server on ";
constexpr std::string_view kWaitsAtReset = "the board waits at reset for GDB";
constexpr std::string_view kGdbConnected = "GDB connected from ";
constexpr std::string_view kGdbDetached = "GDB detached";
constexpr std::string_view kGdbDisconnected = "GDB disconnected without detaching";
constexpr std::string_view kGdbHalted = "GDB halted the board";
constexpr std::string_view kGdbResumed = "GDB resumed the board";
constexpr std::string_view kContinuation = "  ";

}  // namespace

void BoardState::read_line(std::string_view line) {
  if (ended()) {
    return;
  }
  if (line.starts_with(kExitLine)) {
    int status = 0;
    const std::string_view number = line.substr(kExitLine.size());
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), status);
    if (error == std::errc{} && end == number.data() + number.size()) {
      exit_status_ = status;
      if (state_ != State::LockedUp) {
        state_ = status == 0 ? State::Ended : State::Failed;
      }
    }
    in_message_ = false;
    return;
  }
  if (in_message_ && line.starts_with(kContinuation)) {
    keep(line);
    return;
  }
  in_message_ = line.starts_with(kMessage);
  if (in_message_) {
    keep(line);
  }
  if (line.starts_with(kLockup)) {
    state_ = State::LockedUp;
  } else if (line.starts_with(kFault)) {
    faulted_ = true;
  } else if (line.starts_with(kGdbServer) && line.find(kWaitsAtReset) != std::string_view::npos) {
    state_ = State::Halted;
  } else if (line.starts_with(kGdbHalted)) {
    state_ = State::Halted;
  } else if (line.starts_with(kGdbConnected) || line.starts_with(kGdbResumed)) {
    state_ = State::Attached;
  } else if (line.starts_with(kGdbDetached) || line.starts_with(kGdbDisconnected)) {
    state_ = State::Running;
  }
}

void BoardState::note(std::string_view message) {
  keep(message);
  in_message_ = false;
}

void BoardState::keep(std::string_view message) {
  messages_.emplace_back(message);
  if (messages_.size() > kMessagesKept) {
    messages_.pop_front();
  }
}

std::string BoardState::json() const {
  static constexpr const char* kNames[] = {"running",   "halted", "GDB attached",
                                           "locked up", "ended",  "failed"};
  nlohmann::json object = {
      {"state", kNames[static_cast<int>(state_)]},
      {"abnormal", faulted_ || state_ == State::LockedUp || state_ == State::Failed},
      {"messages", messages_},
  };
  if (exit_status_) {
    object["exit_status"] = *exit_status_;
  }
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quarvel::view
