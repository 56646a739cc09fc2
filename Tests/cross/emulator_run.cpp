/*
 * Starts QEMU as a child process under coreutils' timeout, with its standard output and error on a
 * pipe each, and returns both texts with the exit status. The order of steps matters: the parent
 * gives up its write ends after the spawn, reads both pipes to their end, and only then waits for
 * the child. Waiting first could block for good on a child stuck writing to a full pipe. Failing
 * system calls for the pipes, the spawn, polling and waiting surface as std::runtime_error.
 */
#include "emulator_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

// POSIX leaves it to the program to declare this variable; it hands the parent's environment on to
// the child.
extern char** environ;

namespace quarvel::test {

namespace {

// Exit status of coreutils' timeout when the limit was reached (and when it had to kill).
constexpr int timeout_expired = 124;
// 128 plus signal 9, SIGKILL.
constexpr int timeout_killed = 137;

// Owns both descriptors of a pipe. It cannot be copied, since two owners would close the same
// descriptors.
class Pipe {
 public:
  Pipe() {
    if (pipe(ends_.data()) != 0) {
      throw std::runtime_error(std::string("creating a pipe for QEMU failed: ") +
                               std::strerror(errno));
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }

  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  void close_read() { close_end(0); }
  void close_write() { close_end(1); }

 private:
  void close_end(std::size_t which) {
    if (ends_[which] >= 0) {
      close(ends_[which]);
      // Marks the end as closed, so the destructor does not close it again after an explicit
      // close; by then the number may belong to another file.
      ends_[which] = -1;
    }
  }

  std::array<int, 2> ends_{-1, -1};
};

// Ties the action list to a scope, so it is destroyed even when a failed spawn throws.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }

  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

// Reads both pipes to their end, whichever has data, so that neither can fill up and block QEMU.
void drain(Pipe& out, std::string& out_text, Pipe& err, std::string& err_text) {
  std::array<pollfd, 2> fds{pollfd{out.read_end(), POLLIN, 0}, pollfd{err.read_end(), POLLIN, 0}};
  std::array<std::string*, 2> texts{&out_text, &err_text};
  std::array<char, 4096> chunk{};
  int open_count = 2;
  while (open_count > 0) {
    // Waits without a time limit of its own. The limit comes from the timeout command: once the
    // stopped child's write ends are closed, both pipes report their end.
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error(std::string("waiting for QEMU's output failed: ") +
                               std::strerror(errno));
    }
    for (std::size_t i = 0; i < fds.size(); i++) {
      // Any event leads to a read, not just POLLIN: a pipe whose writer has gone may report only
      // POLLHUP, and the read returning 0 is what ends it. Finished entries hold -1, which poll
      // ignores.
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      // Takes at most 4096 bytes per round; poll reports the pipe again at once if more is
      // waiting.
      const ssize_t got = read(fds[i].fd, chunk.data(), chunk.size());
      if (got > 0) {
        texts[i]->append(chunk.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // Reached at end of file or on a read error other than an interruption. This only takes
        // the entry out of the polling; the descriptor itself is still closed by its Pipe.
        fds[i].fd = -1;
        open_count--;
      }
    }
  }
}

}  // namespace

EmulatorRun run_on_mps2_an386(const std::string& qemu_program, const std::filesystem::path& image,
                              int time_limit_seconds) {
  const std::string limit = std::to_string(time_limit_seconds);
  const std::string kernel = image.string();
  // No display, serial port or monitor: the semihosting console is QEMU's only output.
  std::vector<std::string> arguments{"timeout",
                                     "--kill-after=5",
                                     limit,
                                     qemu_program,
                                     "-M",
                                     "mps2-an386",
                                     "-display",
                                     "none",
                                     "-serial",
                                     "none",
                                     "-monitor",
                                     "none",
                                     "-semihosting-config",
                                     "enable=on,target=native",
                                     "-kernel",
                                     kernel};
  // The pointers refer into the strings of arguments, which must stay alive and unchanged until
  // the spawn. The extra slot is for the null pointer that ends the list.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1U);
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  Pipe out;
  Pipe err;
  SpawnActions actions;
  // The child carries these actions out in the order they are added. Standard input comes from
  // /dev/null, so QEMU cannot take input from the terminal running the tests.
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), out.write_end(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), err.write_end(), STDERR_FILENO);
  posix_spawn_file_actions_addclose(actions.get(), out.read_end());
  posix_spawn_file_actions_addclose(actions.get(), err.read_end());

  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "timeout", actions.get(), nullptr, argv.data(), environ);
  // posix_spawnp returns the error number itself, so the message uses that value and not errno.
  if (spawned != 0) {
    throw std::runtime_error(std::string("starting QEMU through coreutils' timeout failed (") +
                             std::strerror(spawned) + "); install coreutils and qemu-system-arm");
  }
  // While the parent holds a write end, its pipe never reaches end of file, and drain would not
  // return even after QEMU has exited.
  out.close_write();
  err.close_write();

  EmulatorRun run;
  drain(out, run.console, err, run.diagnostics);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error(std::string("waiting for QEMU failed: ") + std::strerror(errno));
    }
  }
  // Death by a signal is mapped the way shells do it, so signal 11 gives 139. A timeout process
  // that itself dies of SIGKILL thus also yields the 137 tested below.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.timed_out = run.exit_status == timeout_expired || run.exit_status == timeout_killed;
  return run;
}

}  // namespace quarvel::test
