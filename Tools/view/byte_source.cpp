#include "byte_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarvel::view {
namespace {

constexpr int kPollMilliseconds = 100;

// 115200 baud, 8 data bits, no parity, one stop bit, no flow control, no line editing.
void set_serial_line(int fd, const std::string& name) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    throw SourceError("Cannot read the line settings of '" + name + "' (" + std::strerror(errno) +
                      "); check that it is a serial port.");
  }
  cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (cfsetispeed(&settings, B115200) != 0 || cfsetospeed(&settings, B115200) != 0 ||
      tcsetattr(fd, TCSANOW, &settings) != 0) {
    throw SourceError("Cannot set '" + name + "' to 115200 baud 8N1 (" + std::strerror(errno) +
                      "); check that it is a serial port and that no other program holds it.");
  }
}

}  // namespace

ByteSource::ByteSource(const std::string& name, bool follow) : name_(name), follow_(follow) {
  if (name == "-") {
    fd_ = STDIN_FILENO;
    name_ = "standard input";
  } else {
    fd_ = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      throw SourceError("Cannot open '" + name + "' (" + std::strerror(errno) +
                        "); give a capture file, - for standard input, or a serial device.");
    }
    owned_ = true;
  }
  struct stat info {};
  if (fstat(fd_, &info) == 0) {
    regular_ = S_ISREG(info.st_mode);
  }
  terminal_ = isatty(fd_) != 0;
  if (terminal_) {
    set_serial_line(fd_, name_);
  }
}

ByteSource::~ByteSource() {
  if (owned_) {
    ::close(fd_);
  }
}

bool ByteSource::wait_readable(const std::atomic<bool>& stop) const {
  pollfd entry{fd_, POLLIN, 0};
  while (!stop) {
    const int ready = ::poll(&entry, 1, kPollMilliseconds);
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return true;  // let read() report it
    }
  }
  return false;
}

std::size_t ByteSource::read(std::span<char> buffer, const std::atomic<bool>& stop) {
  for (;;) {
    if (stop) {
      return 0;
    }
    if (!regular_ && !wait_readable(stop)) {
      return 0;
    }
    const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
    if (count > 0) {
      return static_cast<std::size_t>(count);
    }
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      if (errno == EIO && terminal_) {
        return 0;  // the line hung up: the other side of a pseudo-terminal went away
      }
      throw SourceError("Reading '" + name_ + "' failed (" + std::strerror(errno) +
                        "); check the device or file and try again.");
    }
    if (!follow_ || !regular_) {
      return 0;
    }
    ::poll(nullptr, 0, kPollMilliseconds);  // end of a file still being written
  }
}

}  // namespace quarvel::view
