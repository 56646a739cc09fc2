// quarvel-board run as a child process, its standard output and error going to files: how the
// command-line tests run the program built beside them.
#ifndef QUARVEL_TESTS_CLI_BOARD_CHILD_H
#define QUARVEL_TESTS_CLI_BOARD_CHILD_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "wait_until.h"

namespace quarvel::sim {

namespace fs = std::filesystem;

inline fs::path board_program() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "quarvel-board";
}

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Child {
 public:
  explicit Child(std::vector<std::string> args) : out_(scratch("out")), err_(scratch("err")) {
    pid_ = fork();
    if (pid_ == 0) {
      dup2(open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
      dup2(open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
      const std::string program = board_program().string();
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (std::string& a : args) {
        argv.push_back(a.data());
      }
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      wait();
    }
    fs::remove(out_);
    fs::remove(err_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int wait() {
    reap(0);
    return status_;
  }
  void interrupt(int signal = SIGINT) const { kill(pid_, signal); }
  // Waits until `done` holds: a failure that names `what` when the program ended first, or when
  // the wait timed out.
  template <typename Condition>
  ::testing::AssertionResult wait_for(Condition done, std::string_view what) {
    ::testing::AssertionResult waited = wait_until([&] { return done() || reap(WNOHANG); }, what);
    if (waited && !done()) {  // what it wrote just before it ended still counts
      return ::testing::AssertionFailure()
             << "quarvel-board ended with status " << status_ << " before " << what;
    }
    return waited;
  }
  // The program sleeps in a wait of its own (for a terminal to read, a client, its pace) rather
  // than running: its state in /proc/PID/stat is S.
  bool asleep() const {
    const std::string stat = slurp(fs::path("/proc") / std::to_string(pid_) / "stat");
    const std::size_t name_end = stat.rfind(')');  // the name may hold spaces and parentheses
    return name_end != std::string::npos && stat.compare(name_end, 3, ") S") == 0;
  }
  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }

  static fs::path scratch(const std::string& name) {
    static int counter = 0;
    return fs::temp_directory_path() / ("quarvel-cli-test-" + std::to_string(getpid()) + "-" +
                                        std::to_string(++counter) + "-" + name);
  }

 private:
  // Collects the exit status once the program has ended (waitpid with `options`); whether it has.
  bool reap(int options) {
    int status = 0;
    if (status_ < 0 && waitpid(pid_, &status, options) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_ >= 0;
  }

  fs::path out_;
  fs::path err_;
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_TESTS_CLI_BOARD_CHILD_H
