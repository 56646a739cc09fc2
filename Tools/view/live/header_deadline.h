// A deadline for the request headers of each connection to the dashboard's server: a client
// that sends its request a byte at a time keeps one of the server's threads for as long as it
// trickles, so hundreds of them would starve the page and /status. A watcher thread looks at the
// server's connections every kScanInterval and shuts down each whose request has not started
// (its headers whole) within kDeadline of it being seen first. A connection whose whole header
// was once seen waiting to be read is spared.
#ifndef QUARVEL_TOOLS_VIEW_LIVE_HEADER_DEADLINE_H
#define QUARVEL_TOOLS_VIEW_LIVE_HEADER_DEADLINE_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace quarvel::view {

class HeaderDeadline {
 public:
  static constexpr std::chrono::milliseconds kDeadline{2500};
  static constexpr std::chrono::milliseconds kScanInterval{100};

  // Watches the connections accepted on 127.0.0.1:port.
  explicit HeaderDeadline(int port);
  ~HeaderDeadline();
  HeaderDeadline(const HeaderDeadline&) = delete;
  HeaderDeadline& operator=(const HeaderDeadline&) = delete;

  // The server has read the whole request of the client at this port: its connection is spared.
  void request_read(int peer_port);

 private:
  void watch();
  void scan();

  int port_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::set<int> read_;  // peer ports whose request was read
  struct Seen {
    std::chrono::steady_clock::time_point first;
    bool header_whole = false;  // once seen waiting whole, the request is no trickle
  };
  // (descriptor, peer port) of each connection seen
  std::map<std::pair<int, int>, Seen> seen_;
  std::thread thread_;
};

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_LIVE_HEADER_DEADLINE_H
