/*
 * Reads the log in chunks on one thread, cuts them into lines for a BoardState, and passes its
 * JSON to the hub when it changes.
 */
#include "board_log.h"

#include <array>
#include <string>

#include "board_state.h"
#include "line_splitter.h"

namespace quarvel::view {

// The thread uses stop_ and source_ at once, so both are declared before thread_; the hub must
// outlive this object.
BoardLog::BoardLog(const std::string& path, LiveHub& hub)
    : source_(path, true), thread_([this, &hub] { follow(hub); }) {}

BoardLog::~BoardLog() {
  // Set before the join, which waits for follow() to return.
  stop_ = true;
  thread_.join();
}

void BoardLog::follow(LiveHub& hub) {
  BoardState state;
  std::string shown = state.json();
  hub.set_board(shown);
  LineSplitter lines;
  const LineSplitter::Sink read = [&](const TextLine& line) {
    state.read_line(line.text);
    if (std::string now = state.json(); now != shown) {  // most lines (statistics) change nothing
      shown = now;
      hub.set_board(std::move(now));
    }
  };
  std::array<char, 4096> buffer{};
  try {
    while (!state.ended()) {
      const std::size_t count = source_.read(buffer, stop_);
      if (count == 0) {
        return;
      }
      lines.feed(std::string_view(buffer.data(), count), read);
    }
  } catch (const SourceError& e) {
    // An exception leaving a thread's function would end the program, so the error becomes a
    // message.
    state.note(std::string("quarvel-view: ") + e.what());
    hub.set_board(state.json());
  }
}

}  // namespace quarvel::view
