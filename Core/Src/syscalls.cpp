// System-call layer under the standard library. There is one process, no file system and no
// input source; the only working output (_write) belongs to the report stream.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>

extern "C" {
// Optional input hook of a board with an input source; this board has none.
int __io_getchar(void) __attribute__((weak));

int _getpid(void);
int _kill(int pid, int sig);
[[noreturn]] void _exit(int status);
int _read(int file, char* ptr, int len);
int _close(int file);
int _fstat(int file, struct stat* st);
int _isatty(int file);
int _lseek(int file, int ptr, int dir);
}

int _getpid(void) {
  return 1;
}

// No signal can be delivered.
int _kill(int pid, int sig) {
  (void)pid;
  (void)sig;
  errno = EINVAL;
  return -1;
}

// Reached from abort: there is no process to end (the request is refused), so the board stops
// here until reset; status has no effect.
void _exit(int status) {
  (void)status;
  _kill(_getpid(), SIGKILL);
  for (;;) {
  }
}

// Without an input hook the input is at its end: nothing is stored and 0 bytes are read.
int _read(int file, char* ptr, int len) {
  (void)file;
  if (__io_getchar == nullptr) {
    return 0;
  }
  for (int position = 0; position < len; ++position) {
    *ptr++ = static_cast<char>(__io_getchar());
  }
  return len;
}

int _close(int file) {
  (void)file;
  return -1;
}

// Every descriptor is the serial console, a character device.
int _fstat(int file, struct stat* st) {
  (void)file;
  st->st_mode = S_IFCHR;
  return 0;
}

int _isatty(int file) {
  (void)file;
  return 1;
}

int _lseek(int file, int ptr, int dir) {
  (void)file;
  (void)ptr;
  (void)dir;
  return 0;
}
