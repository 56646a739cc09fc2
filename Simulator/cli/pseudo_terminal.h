// A pseudo-terminal that carries the board's serial output, so that a terminal program
// (picocom, minicom, screen) can open its device path like a real board's serial port.
#ifndef QUARVEL_BOARD_CLI_PSEUDO_TERMINAL_H
#define QUARVEL_BOARD_CLI_PSEUDO_TERMINAL_H

#include <ostream>
#include <streambuf>
#include <string>

namespace quarvel::cli {

class PseudoTerminal {
 public:
  // Throws std::runtime_error with one sentence when the system cannot provide one.
  PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& path() const { return path_; }
  std::ostream& stream() { return stream_; }

 private:
  // Bytes written while nobody reads and the terminal's buffer is full are lost, as on a serial
  // line with nothing attached; the board never waits for the terminal.
  class Output : public std::streambuf {
   public:
    explicit Output(int fd) : fd_(fd) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    int fd_;
  };

  class Descriptor {
   public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

   private:
    int fd_;
  };

  Descriptor controller_;
  Descriptor device_;  // held open so the line settings stay while terminals come and go
  std::string path_;
  Output output_;
  std::ostream stream_;
};

}  // namespace quarvel::cli

#endif  // QUARVEL_BOARD_CLI_PSEUDO_TERMINAL_H
