#include "header_deadline.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace quarvel::view {
namespace {

// The peer port of a connection accepted on `port`, for a descriptor that is one.
std::optional<int> accepted_peer(int fd, int port) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
    return std::nullopt;
  }
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t length = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      local.sin_family != AF_INET || ntohs(local.sin_port) != port) {
    return std::nullopt;
  }
  length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    return std::nullopt;  // the listening socket
  }
  return ntohs(peer.sin_port);
}

// Whether the whole header of a request waits, unread, in the connection: it is no trickle.
bool header_waiting(int fd) {
  std::array<char, 8192> bytes{};
  const ssize_t n = recv(fd, bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
  return n > 0 && std::string_view(bytes.data(), static_cast<std::size_t>(n)).find("\r\n\r\n") !=
                      std::string_view::npos;
}

}  // namespace

HeaderDeadline::HeaderDeadline(int port) : port_(port), thread_([this] { watch(); }) {}

HeaderDeadline::~HeaderDeadline() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void HeaderDeadline::request_read(int peer_port) {
  const std::lock_guard lock(mutex_);
  read_.insert(peer_port);
}

void HeaderDeadline::watch() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kScanInterval, [this] { return stopping_; })) {
    lock.unlock();
    scan();
    lock.lock();
  }
}

void HeaderDeadline::scan() {
  const auto now = std::chrono::steady_clock::now();
  std::map<std::pair<int, int>, Seen> still;
  DIR* descriptors = opendir("/proc/self/fd");
  if (descriptors == nullptr) {
    return;
  }
  while (const dirent* entry = readdir(descriptors)) {
    const int fd = std::atoi(entry->d_name);
    if (fd == dirfd(descriptors)) {
      continue;
    }
    const std::optional<int> peer = accepted_peer(fd, port_);
    if (!peer) {
      continue;
    }
    const std::pair<int, int> key{fd, *peer};
    const std::lock_guard lock(mutex_);
    const auto known = seen_.find(key);
    Seen seen = known == seen_.end() ? Seen{now} : known->second;
    seen.header_whole = seen.header_whole || header_waiting(fd);
    if (!seen.header_whole && read_.count(*peer) == 0 && now - seen.first >= kDeadline) {
      shutdown(fd, SHUT_RDWR);  // the server's read ends, and its thread is free
      continue;
    }
    still.emplace(key, seen);
  }
  closedir(descriptors);
  const std::lock_guard lock(mutex_);
  // The ports of connections gone since the last look may be used again by new ones.
  for (const auto& [key, seen] : seen_) {
    if (still.count(key) == 0) {
      read_.erase(key.second);
    }
  }
  seen_ = std::move(still);
}

}  // namespace quarvel::view
