// Follows the virtual board's log as it is written (like tail -f), on a thread of its own, and
// gives the hub the board's state after every line, until the exit status line comes or the
// follower is destroyed.
#ifndef QUARVEL_TOOLS_VIEW_LIVE_BOARD_LOG_H
#define QUARVEL_TOOLS_VIEW_LIVE_BOARD_LOG_H

#include <atomic>
#include <string>
#include <thread>

#include "byte_source.h"
#include "live_hub.h"

namespace quarvel::view {

class BoardLog {
 public:
  // Throws SourceError with one sentence when the log cannot be opened.
  BoardLog(const std::string& path, LiveHub& hub);
  ~BoardLog();
  BoardLog(const BoardLog&) = delete;
  BoardLog& operator=(const BoardLog&) = delete;

 private:
  void follow(LiveHub& hub);

  std::atomic<bool> stop_{false};
  ByteSource source_;
  std::thread thread_;
};

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_LIVE_BOARD_LOG_H
