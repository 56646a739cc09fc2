#include "program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

extern char** environ;

namespace quarvel::view::testing {

ProgramResult run_view(const std::vector<std::string>& arguments, const std::string& input) {
  std::array<int, 2> in{}, out{}, err{};
  if (pipe(in.data()) != 0 || pipe(out.data()) != 0 || pipe(err.data()) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  std::vector<std::string> argv_text{QUARVEL_VIEW_PROGRAM};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argv_text) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, QUARVEL_VIEW_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    throw std::runtime_error("cannot start " QUARVEL_VIEW_PROGRAM);
  }

  // Feed the input and collect both outputs together, so that no pipe fills up.
  ProgramResult result;
  std::size_t written = 0;
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  if (input.empty()) {
    close(in[1]);
  }
  bool in_open = !input.empty();
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) {
      fds.push_back({out[0], POLLIN, 0});
    }
    if (err_open) {
      fds.push_back({err[0], POLLIN, 0});
    }
    if (in_open) {
      fds.push_back({in[1], POLLOUT, 0});
    }
    poll(fds.data(), fds.size(), 1000);
    for (const pollfd& fd : fds) {
      if (fd.revents == 0) {
        continue;
      }
      if (fd.fd == in[1]) {
        const ssize_t n = write(in[1], input.data() + written, input.size() - written);
        if (n > 0) {
          written += static_cast<std::size_t>(n);
        }
        if (n < 0 || written == input.size()) {
          close(in[1]);
          in_open = false;
        }
        continue;
      }
      char buffer[65536];
      const ssize_t n = read(fd.fd, buffer, sizeof buffer);
      if (n <= 0) {
        (fd.fd == out[0] ? out_open : err_open) = false;
        continue;
      }
      (fd.fd == out[0] ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
    }
  }
  if (in_open) {
    close(in[1]);
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace quarvel::view::testing
