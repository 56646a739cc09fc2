#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "core/text_excerpt.h"

namespace quarvel::cli {

namespace {

constexpr auto kReaderPoll = std::chrono::milliseconds(50);

bool is_fifo(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// Opens a FIFO for writing once it has a reader: opening it without one would block where no
// signal can end the wait. Returns -1 with errno set on failure.
int open_fifo(const std::string& path, const std::string& what, std::ostream& err,
              const std::function<bool()>& stop) {
  bool said = false;
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // writes wait for the reader
      return fd;
    }
    if (errno != ENXIO) {
      return -1;
    }
    if (!said) {
      err << "quarvel-board: waiting for a reader of the FIFO " << sim::quoted_name(path)
          << " (the " << what << "); the run starts once one opens it\n"
          << std::flush;
      said = true;
    }
    if (stop()) {
      throw OutputWaitStopped("Stopped while waiting for a reader of the FIFO " +
                              sim::quoted_name(path) + "; nothing was run.");
    }
    std::this_thread::sleep_for(kReaderPoll);
  }
}

int open_output(const std::string& path, const std::string& what, std::ostream& err,
                const std::function<bool()>& stop) {
  if (is_fifo(path)) {
    return open_fifo(path, what, err, stop);
  }
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

}  // namespace

OutputFile::OutputFile(const std::string& path, const std::string& what, std::ostream& err,
                       const std::function<bool()>& stop)
    : fd_(open_output(path, what, err, stop)), buffer_(fd_), stream_(&buffer_) {
  if (fd_ < 0) {
    throw std::runtime_error("Cannot write the " + what + " to " + sim::quoted_name(path) + " (" +
                             std::strerror(errno) +
                             "); check that its directory exists and is writable.");
  }
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) {
    buffer_.pubsync();
    ::close(fd_);
  }
}

std::string OutputFile::write_error() const {
  return buffer_.error() == 0 ? std::string() : std::strerror(buffer_.error());
}

OutputFile::Buffer::Buffer(int fd) : fd_(fd) {
  setp(bytes_.data(), bytes_.data() + bytes_.size());
}

OutputFile::Buffer::int_type OutputFile::Buffer::overflow(int_type c) {
  if (!drain()) {
    return traits_type::eof();
  }
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int OutputFile::Buffer::sync() {
  return drain() ? 0 : -1;
}

// Writes out the buffered bytes; after a failure they are dropped, and the stream goes bad.
bool OutputFile::Buffer::drain() {
  const char* next = pbase();
  bool written = true;
  while (next < pptr()) {
    const ssize_t n = ::write(fd_, next, static_cast<std::size_t>(pptr() - next));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      if (error_ == 0) {
        error_ = errno;
      }
      written = false;
      break;
    }
    next += n;
  }
  setp(bytes_.data(), bytes_.data() + bytes_.size());
  return written;
}

}  // namespace quarvel::cli
