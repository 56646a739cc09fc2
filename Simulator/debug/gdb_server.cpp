#include "debug/gdb_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/board_state_line.h"
#include "core/text_excerpt.h"
#include "debug/gdb_connection.h"
#include "debug/gdb_packet.h"
#include "debug/gdb_session.h"

namespace quarvel::sim {
namespace {

constexpr std::string_view kOneClient =
    "E.one client at a time: another GDB is attached to this board; detach it first";

// How long a refused client has to send its first request, and to read the answer.
constexpr int kRefusalMs = 1000;
// The longest the wait for a client goes without asking whether to stop.
constexpr int kWaitSliceMs = 200;

// What to do when bind() or listen() failed with `error`.
std::string listen_advice(int error) {
  switch (error) {
    case EADDRINUSE:
      return "choose another port, or end the program that uses this one";
    case EACCES:
      return "ports below 1024 need privileges; choose a port from 1024 to 65535";
    case EADDRNOTAVAIL:
      return "the host is not an address of this machine; give one that is, or 127.0.0.1";
    default:
      return "give another address, for example 127.0.0.1:3333";
  }
}

// "127.0.0.1:3333", "[::1]:3333".
std::string numeric_address(const sockaddr_storage& address, socklen_t length) {
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, port,
                    sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "an unknown address";
  }
  const bool ipv6 = address.ss_family == AF_INET6;
  return (ipv6 ? std::string("[") + host + "]" : std::string(host)) + ":" + port;
}

// Waits up to `ms` for `socket` to be readable and reads what is there; false at its end.
bool read_within(int socket, int ms, std::string& into) {
  pollfd fd{socket, POLLIN, 0};
  if (::poll(&fd, 1, ms) <= 0) {
    return false;
  }
  char buffer[512];
  const ssize_t got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
  if (got <= 0) {
    return false;
  }
  into.append(buffer, static_cast<std::size_t>(got));
  return true;
}

}  // namespace

GdbServer::GdbServer(const GdbAddress& address) {
  const std::string wanted = address.host + ":" + std::to_string(address.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address.port);
  if (const int error = ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found)) {
    throw GdbServerError("Cannot listen for GDB on " + excerpt(wanted) + " (" +
                         ::gai_strerror(error) + "): give a numeric address or a known host name.");
  }
  int last_error = 0;
  for (const addrinfo* candidate = found; candidate != nullptr && listener_ < 0;
       candidate = candidate->ai_next) {
    const int fd =
        ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                 candidate->ai_protocol);
    const int on = 1;
    if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        ::bind(fd, candidate->ai_addr, candidate->ai_addrlen) == 0 && ::listen(fd, 1) == 0) {
      listener_ = fd;
    } else {
      last_error = errno;
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  ::freeaddrinfo(found);
  if (listener_ < 0) {
    throw GdbServerError("Cannot listen for GDB on " + excerpt(wanted) + " (" +
                         std::strerror(last_error) + "): " + listen_advice(last_error) + ".");
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
  address_ = numeric_address(bound, length);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

GdbServer::~GdbServer() {
  ::close(listener_);
}

bool GdbServer::client_waiting() const {
  pollfd waiting{listener_, POLLIN, 0};
  return ::poll(&waiting, 1, 0) > 0;
}

GdbServer::SessionEnd GdbServer::serve(DebugTarget& target, std::ostream& report,
                                       const std::function<bool()>& stop_requested) {
  const auto stopping = [&] { return stop_requested && stop_requested(); };
  const auto stopped = [&] {
    report << "GDB session ended: the board was asked to stop" << std::endl;
    return SessionEnd::Stopped;
  };
  report << "GDB server listening on " << address_ << std::endl;
  sockaddr_storage peer{};
  socklen_t peer_length = sizeof peer;
  int client = -1;
  while (client < 0) {
    if (stopping()) {
      return stopped();
    }
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, kWaitSliceMs) <= 0) {
      continue;  // no client yet, or a signal
    }
    peer_length = sizeof peer;
    client = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
    if (client < 0 && errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
      throw GdbServerError("Cannot accept a GDB connection on " + address_ + " (" +
                           std::strerror(errno) + "): check the system's limits on open files.");
    }
  }
  const int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // small packets, both ways
  report << board_state_line(BoardRunState::GdbAttached,
                             "GDB connected from " + numeric_address(peer, peer_length))
         << std::endl;

  GdbConnection connection(
      client, listener_, [&] { refuse_client(report); }, stopping);
  GdbSession session(target);
  // Whoever follows the board's messages (the dashboard) sees when GDB runs and halts it.
  session.set_run_listener([&report](bool running) {
    report << (running ? board_state_line(BoardRunState::GdbAttached, "GDB resumed the board")
                       : board_state_line(BoardRunState::Halted, "GDB halted the board"))
           << std::endl;
  });
  const auto interrupted = [&] { return connection.interrupt_requested(); };
  while (const auto request = connection.receive()) {
    const GdbSession::Reply reply = session.handle(*request, interrupted);
    for (const std::string& packet : reply.packets) {
      connection.send(packet);
    }
    switch (reply.then) {
      case GdbSession::Then::Serve:
        break;
      case GdbSession::Then::StopAcking:
        connection.stop_acknowledging();
        break;
      case GdbSession::Then::Detach:
        report << board_state_line(BoardRunState::Running, "GDB detached") << std::endl;
        return SessionEnd::Detached;
      case GdbSession::Then::Kill:
        report << "GDB ended the session with kill" << std::endl;
        return SessionEnd::Killed;
    }
  }
  if (stopping()) {
    return stopped();
  }
  report << board_state_line(BoardRunState::Running, "GDB disconnected without detaching")
         << std::endl;
  return SessionEnd::Disconnected;
}

// Answers the client's first request (GDB ignores anything sent before it) with the refusal,
// then closes once the client has read it.
void GdbServer::refuse_client(std::ostream& report) const {
  sockaddr_storage peer{};
  socklen_t peer_length = sizeof peer;
  const int client =
      ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
  if (client < 0) {
    return;  // gone before it was accepted
  }
  report << "Refused GDB from " << numeric_address(peer, peer_length)
         << ": one client at a time, and one is attached" << std::endl;
  std::string request;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRefusalMs);
  const auto left_ms = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
  };
  const auto has_request = [&] {
    const std::size_t hash = request.find('#');
    return hash != std::string::npos && request.size() >= hash + 3;  // and its checksum
  };
  while (!has_request() && read_within(client, left_ms(), request)) {
  }
  const std::string answer = std::string("+").append(frame_packet(kOneClient)).append("\n");
  ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
  ::shutdown(client, SHUT_WR);
  while (read_within(client, left_ms(), request)) {  // closing with unread input would reset
    request.clear();
  }
  ::close(client);
}

}  // namespace quarvel::sim
