#include "board_state.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <optional>

#include <nlohmann/json.hpp>

namespace quarvel::view {
namespace {

// What quarvel-board prints on standard error besides its state lines.
constexpr std::string_view kMessage = "quarvel-board: ";
// The board's fault report (it marks the run abnormal; the board runs on into the handler).
constexpr std::string_view kFault = "quarvel-board: fault: ";
constexpr std::string_view kContinuation = "  ";

// The board's states as the page names them, at each state's index.
constexpr auto kRunStateNames =
    std::to_array<std::string_view>({"running", "halted", "GDB attached", "locked up"});
static_assert(kRunStateNames.size() == sim::kBoardRunStateKeywords.size(),
              "a name for each of the board's states");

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
    }
    in_message_ = false;
    return;
  }
  if (const auto event = sim::read_board_event_line(line)) {
    double at = 0.0;
    std::from_chars(event->seconds.data(), event->seconds.data() + event->seconds.size(), at);
    const auto* row =
        std::find_if(sim::kBoardEventKeywords.begin(), sim::kBoardEventKeywords.end(),
                     [&](const sim::BoardEventKeyword& r) { return r.event == event->event; });
    events_.push_back({std::string(row->keyword), at, std::string(event->sentence)});
    if (events_.size() > kEventsKept) {
      events_.pop_front();
    }
    in_message_ = false;
    return;
  }
  if (in_message_ && line.starts_with(kContinuation)) {
    keep(line);
    return;
  }
  const std::optional<sim::BoardStateLine> state_line = sim::read_board_state_line(line);
  const std::string_view sentence = state_line ? state_line->sentence : line;
  in_message_ = sentence.starts_with(kMessage);
  if (in_message_) {
    keep(sentence);
  }
  if (state_line) {
    run_state_ = state_line->state;
  } else if (line.starts_with(kFault)) {
    faulted_ = true;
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

std::string_view BoardState::state_name() const {
  if (exit_status_ && run_state_ != sim::BoardRunState::LockedUp) {
    return *exit_status_ == 0 ? "ended" : "failed";
  }
  return kRunStateNames[static_cast<std::size_t>(run_state_)];
}

std::string BoardState::json() const {
  const bool locked_up = run_state_ == sim::BoardRunState::LockedUp;
  nlohmann::json object = {
      {"state", state_name()},
      {"abnormal", faulted_ || locked_up || (exit_status_ && *exit_status_ != 0)},
      {"messages", messages_},
  };
  if (exit_status_) {
    object["exit_status"] = *exit_status_;
  }
  nlohmann::json events = nlohmann::json::array();
  for (const Event& event : events_) {
    events.push_back({{"kind", event.kind}, {"at", event.at}, {"text", event.text}});
  }
  object["events"] = std::move(events);
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quarvel::view
