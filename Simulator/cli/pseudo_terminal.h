// A pseudo-terminal that carries the board's serial output, so that a terminal program
// (picocom, minicom, screen) can open its device path like a real board's serial port. Nothing
// written is lost: bytes the terminal cannot take yet wait here, and the board is held (it does
// not run its next slice) while they wait or while no terminal has the device open.
#ifndef QUARVEL_BOARD_CLI_PSEUDO_TERMINAL_H
#define QUARVEL_BOARD_CLI_PSEUDO_TERMINAL_H

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace quarvel::cli {

class PseudoTerminal {
 public:
  // Throws std::runtime_error with one sentence when the system cannot provide one.
  PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& path() const { return path_; }
  std::ostream& stream() { return stream_; }

  // What the board waits for before it runs on.
  enum class Wait {
    None,
    Reader,   // no terminal has the device open
    Reading,  // the terminal's buffer is full (or, at the end, not yet read empty)
  };
  // Hands the terminal the bytes it can take and says what, if anything, is left to wait for.
  // `to_the_end`: the run is over, so the terminal must also have read everything it was given
  // (closing the pseudo-terminal would throw away what it still holds).
  Wait wait_for(bool to_the_end);
  // What the terminal has typed since the last call (empty if nothing); never waits.
  std::string typed();
  // Sleeps until `wait` may be over or a short while has passed; a caught signal (Ctrl-C) cuts
  // the sleep short.
  void sleep(Wait wait) const;

 private:
  // Writes what the terminal takes and keeps the rest, in order, until flush().
  class Output : public std::streambuf {
   public:
    explicit Output(int fd) : fd_(fd) {}
    // Writes what the terminal takes of the bytes kept; false if a write failed.
    bool flush();
    bool empty() const { return pending_.empty(); }

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    // Writes from `s` until the terminal is full; the count written, or -1 on a failed write.
    std::streamsize write_some(const char* s, std::streamsize n) const;

    int fd_;
    std::vector<char> pending_;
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

  bool reader_present() const;
  bool unread_bytes() const;

  Descriptor controller_;
  std::string path_;
  Output output_;
  std::ostream stream_;
  int read_empty_checks_ = 0;  // consecutive checks that found nothing left to read
};

}  // namespace quarvel::cli

#endif  // QUARVEL_BOARD_CLI_PSEUDO_TERMINAL_H
