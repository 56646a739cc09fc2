#include "cli/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace quarvel::cli {
namespace {

constexpr int kSleepMillis = 10;
// The kernel moves written bytes to the reading side in a worker of its own, so one look that
// finds nothing to read may fall between the two; nothing on two looks a sleep apart is read.
constexpr int kReadEmptyChecks = 2;

[[noreturn]] void fail(const char* step) {
  throw std::runtime_error(std::string("Cannot set up a pseudo-terminal for the serial port (") +
                           step + ": " + std::strerror(errno) +
                           "); use --uart FILE or --uart - instead.");
}

int open_controller() {
  const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    fail("posix_openpt");
  }
  if (grantpt(fd) != 0 || unlockpt(fd) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    fail("grantpt");
  }
  return fd;
}

}  // namespace

PseudoTerminal::Descriptor::~Descriptor() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

PseudoTerminal::PseudoTerminal()
    : controller_(open_controller()), output_(controller_.get()), stream_(&output_) {
  const char* name = ptsname(controller_.get());
  if (name == nullptr) {
    fail("ptsname");
  }
  path_ = name;
  // The device is opened once to set raw mode and closed again: the settings stay with the
  // pseudo-terminal while terminals come and go, and once the device has been closed the
  // controller reports a hang-up (POLLHUP) for as long as no terminal has it open.
  const Descriptor device(::open(name, O_RDWR | O_NOCTTY));
  if (device.get() < 0) {
    fail("open");
  }
  termios settings{};
  if (tcgetattr(device.get(), &settings) != 0) {
    fail("tcgetattr");
  }
  cfmakeraw(&settings);
  cfsetispeed(&settings, B115200);
  cfsetospeed(&settings, B115200);
  if (tcsetattr(device.get(), TCSANOW, &settings) != 0) {
    fail("tcsetattr");
  }
}

std::string PseudoTerminal::typed() {
  std::string bytes;
  char buffer[256];
  for (;;) {
    const ssize_t got = ::read(controller_.get(), buffer, sizeof buffer);
    if (got <= 0) {
      return bytes;  // nothing more now (EAGAIN), or no terminal (EIO)
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

PseudoTerminal::Wait PseudoTerminal::wait_for(bool to_the_end) {
  if (!output_.flush()) {
    stream_.setstate(std::ios::badbit);  // the run ends and says the output was lost
    return Wait::None;
  }
  if (!reader_present()) {
    read_empty_checks_ = 0;
    return Wait::Reader;
  }
  if (!output_.empty()) {
    return Wait::Reading;
  }
  if (to_the_end) {
    read_empty_checks_ = unread_bytes() ? 0 : read_empty_checks_ + 1;
    if (read_empty_checks_ < kReadEmptyChecks) {
      return Wait::Reading;
    }
  }
  return Wait::None;
}

void PseudoTerminal::sleep(Wait wait) const {
  // A hang-up is reported at once for as long as it lasts, so only the wait for room can block
  // on the controller; the others look again after a short sleep.
  pollfd room{controller_.get(), POLLOUT, 0};
  const bool waits_for_room = wait == Wait::Reading && !output_.empty();
  poll(&room, waits_for_room ? 1 : 0, kSleepMillis);
}

bool PseudoTerminal::reader_present() const {
  pollfd hang_up{controller_.get(), 0, 0};
  return poll(&hang_up, 1, 0) == 0 || (hang_up.revents & POLLHUP) == 0;
}

bool PseudoTerminal::unread_bytes() const {
  // Only the device side counts what is waiting to be read (the controller's TIOCOUTQ is 0).
  const Descriptor device(::open(path_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK));
  int count = 0;
  return device.get() >= 0 && ioctl(device.get(), FIONREAD, &count) == 0 && count > 0;
}

bool PseudoTerminal::Output::flush() {
  const std::streamsize written = write_some(pending_.data(), std::ssize(pending_));
  if (written < 0) {
    return false;
  }
  pending_.erase(pending_.begin(), pending_.begin() + written);
  return true;
}

PseudoTerminal::Output::int_type PseudoTerminal::Output::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize PseudoTerminal::Output::xsputn(const char* s, std::streamsize n) {
  const std::streamsize written = pending_.empty() ? write_some(s, n) : 0;
  if (written < 0) {
    return 0;  // the stream goes bad and the run ends with the reason
  }
  pending_.insert(pending_.end(), s + written, s + n);
  return n;
}

std::streamsize PseudoTerminal::Output::write_some(const char* s, std::streamsize n) const {
  std::streamsize done = 0;
  while (done < n) {
    const ssize_t written = ::write(fd_, s + done, static_cast<std::size_t>(n - done));
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && errno == EAGAIN) {
      break;  // full: the rest waits for the terminal to read
    }
    if (written <= 0) {
      return -1;
    }
    done += written;
  }
  return done;
}

}  // namespace quarvel::cli
