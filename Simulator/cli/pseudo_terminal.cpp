#include "cli/pseudo_terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace quarvel::cli {
namespace {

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

int open_device(int controller) {
  const char* name = ptsname(controller);
  if (name == nullptr) {
    fail("ptsname");
  }
  const int fd = ::open(name, O_RDWR | O_NOCTTY);
  if (fd < 0) {
    fail("open");
  }
  return fd;
}

}  // namespace

PseudoTerminal::Descriptor::~Descriptor() {
  ::close(fd_);
}

PseudoTerminal::PseudoTerminal()
    : controller_(open_controller()),
      device_(open_device(controller_.get())),
      path_(ptsname(controller_.get())),
      output_(controller_.get()),
      stream_(&output_) {
  termios settings{};
  if (tcgetattr(device_.get(), &settings) != 0) {
    fail("tcgetattr");
  }
  cfmakeraw(&settings);
  cfsetispeed(&settings, B115200);
  cfsetospeed(&settings, B115200);
  if (tcsetattr(device_.get(), TCSANOW, &settings) != 0) {
    fail("tcsetattr");
  }
}

PseudoTerminal::Output::int_type PseudoTerminal::Output::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  const char byte = traits_type::to_char_type(c);
  xsputn(&byte, 1);
  return c;
}

std::streamsize PseudoTerminal::Output::xsputn(const char* s, std::streamsize n) {
  std::streamsize done = 0;
  while (done < n) {
    const ssize_t written = ::write(fd_, s + done, static_cast<std::size_t>(n - done));
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      break;  // full (EAGAIN) or hung up: the bytes are lost
    }
    done += written;
  }
  return n;
}

}  // namespace quarvel::cli
