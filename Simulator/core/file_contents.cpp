#include "core/file_contents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quarvel::sim {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "a device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "not a plain file";
}

}  // namespace

std::optional<std::string> read_file_contents(const std::filesystem::path& path,
                                              std::size_t limit_mib, std::string& why) {
  // Non-blocking, so that opening a FIFO without a writer returns at once; fstat then refuses it.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    why = std::string("it is ") + file_kind(info.st_mode) + ", not a regular file";
    return std::nullopt;
  }
  const std::size_t limit = limit_mib << 20U;
  const std::string too_large = "it is larger than " + std::to_string(limit_mib) + " MiB";
  if (static_cast<std::uintmax_t>(info.st_size) > limit) {
    why = too_large;
    return std::nullopt;
  }
  // Read to the end rather than trust the size: the file may grow while it is read.
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t used = 0;
  while (true) {
    if (used == bytes.size()) {
      if (used > limit) {
        why = too_large;
        return std::nullopt;
      }
      bytes.resize(std::min(bytes.size() * 2 + 4096, limit + 1));
    }
    const ssize_t n = ::read(file.get(), bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      why = std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    used += static_cast<std::size_t>(n);
  }
  if (used > limit) {
    why = too_large;
    return std::nullopt;
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace quarvel::sim
