// Where a report stream comes from: a capture file, standard input ("-"), a pseudo-terminal of
// the virtual board, or a real board's serial port (set to 115200 baud, 8N1, raw).
#ifndef QUARVEL_TOOLS_VIEW_BYTE_SOURCE_H
#define QUARVEL_TOOLS_VIEW_BYTE_SOURCE_H

#include <atomic>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>

namespace quarvel::view {

class SourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ByteSource {
 public:
  // follow: at the end of a regular file, wait for more to be written (like tail -f).
  // Throws SourceError with one sentence when the source cannot be opened or set up.
  ByteSource(const std::string& name, bool follow);
  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // Waits for bytes; returns 0 at the end of the stream (for a terminal, also when the line
  // hangs up) or once stop is set. Throws SourceError with one sentence when reading fails.
  std::size_t read(std::span<char> buffer, const std::atomic<bool>& stop);

  // A terminal device: the stream was most likely joined while running.
  bool is_terminal() const { return terminal_; }
  const std::string& name() const { return name_; }

 private:
  bool wait_readable(const std::atomic<bool>& stop) const;

  std::string name_;
  int fd_ = -1;
  bool owned_ = false;
  bool follow_ = false;
  bool regular_ = false;
  bool terminal_ = false;
};

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_BYTE_SOURCE_H
