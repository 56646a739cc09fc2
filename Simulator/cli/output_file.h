// A file a run writes (the serial output or a trace) as a std::ostream that keeps the reason of
// its first failed write, so that a full disk is reported as "No space left on device".
#ifndef QUARVEL_BOARD_CLI_OUTPUT_FILE_H
#define QUARVEL_BOARD_CLI_OUTPUT_FILE_H

#include <array>
#include <cstddef>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace quarvel::cli {

// The run was asked to stop (Ctrl-C, a signal) while an output waited to be opened.
class OutputWaitStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OutputFile {
 public:
  // Creates or truncates `path`; throws std::runtime_error with one sentence naming `what` when
  // it cannot. A FIFO without a reader is waited for, saying so on `err`, until one opens it or
  // `stop` holds (then OutputWaitStopped is thrown).
  OutputFile(const std::string& path, const std::string& what, std::ostream& err,
             const std::function<bool()>& stop);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::ostream& stream() { return stream_; }
  // The system's reason for the first write that failed ("No space left on device"), or empty.
  std::string write_error() const;

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(int fd);
    int error() const { return error_; }

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    bool drain();

    int fd_;
    int error_ = 0;  // errno of the first failed write
    std::array<char, std::size_t{64} * 1024> bytes_{};
  };

  int fd_;
  Buffer buffer_;
  std::ostream stream_;
};

}  // namespace quarvel::cli

#endif  // QUARVEL_BOARD_CLI_OUTPUT_FILE_H
