// The dashboard's HTTP server, on 127.0.0.1 only: the bundled page, a Server-Sent Events
// stream of records, violations and status (/events), the status alone (/status), and the
// retained records for download (/export.csv, /export.json).
//
// Each open event stream holds one of the server's threads, so their number is bounded below
// the threads' (more are refused with 503), and connections that send nothing, or send a
// request too slowly (each byte in time, but the headers not whole within
// HeaderDeadline::kDeadline), are closed after a short time: the page and /status are always
// answered.
#ifndef QUARVEL_TOOLS_VIEW_LIVE_LIVE_SERVER_H
#define QUARVEL_TOOLS_VIEW_LIVE_LIVE_SERVER_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "header_deadline.h"
#include "live_hub.h"

namespace httplib {
class Server;
}

namespace quarvel::view {

class LiveServer {
 public:
  static constexpr std::size_t kThreads = 64;
  static constexpr int kEventStreamsMax = 16;
  // How long a new connection may take to start its request, and each read or write on it.
  static constexpr std::chrono::seconds kRequestTimeout{1};
  static constexpr std::chrono::seconds kSocketTimeout{2};

  // Binds 127.0.0.1:port (0: any free port) and serves on a thread of its own.
  // Throws std::runtime_error with one sentence when the port cannot be had.
  LiveServer(LiveHub& hub, std::uint16_t port);
  ~LiveServer();
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  int port() const { return port_; }

 private:
  void add_routes();

  LiveHub& hub_;
  std::unique_ptr<httplib::Server> server_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> event_streams_{0};
  std::unique_ptr<HeaderDeadline> header_deadline_;
  int listening_socket_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_LIVE_LIVE_SERVER_H
