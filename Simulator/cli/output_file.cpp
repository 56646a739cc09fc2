#include "cli/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/text_excerpt.h"

namespace quarvel::cli {

OutputFile::OutputFile(const std::string& path, const std::string& what)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)),
      buffer_(fd_),
      stream_(&buffer_) {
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
