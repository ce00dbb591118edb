// A child process started with an environment of its own and its output in files, for tests
// that run built programs.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vorn::test {

/// Variables set over this process's environment; std::nullopt removes the variable.
using Environment = std::map<std::string, std::optional<std::string>>;

/// A whole file, or "" when it cannot be read.
inline std::string readAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

/// A child process reading /dev/null, with its output in files; killed if still running when
/// dropped.
class Child {
 public:
  /// Starts args[0] (looked up on PATH when it has no slash); a failure to start is a test failure.
  Child(const std::vector<std::string>& args, const Environment& env, const std::filesystem::path& out,
        const std::filesystem::path& err)
      : out_(out), err_(err) {
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (!env.count(entry.substr(0, entry.find('=')))) envText.push_back(entry);
    }
    for (const auto& [name, value] : env) {
      if (value) envText.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    for (std::string& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = args;
    std::vector<char*> argv;
    for (std::string& arg : argText) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    started_ = rc == 0;
    if (!started_) {
      ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(rc);
      pid_ = -1;
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// Whether the process was started.
  bool started() const { return started_; }

  /// Waits for the exit; the exit code, 128 + the signal's number after a signal (as a shell
  /// gives it: 141 is SIGPIPE), or -1 after the time-out (then killed, and `late` is the test
  /// failure). The time-out only ends a run that went wrong: a
  /// sanitizer build on a loaded machine runs several times slower than real time.
  int wait(std::chrono::seconds limit = std::chrono::seconds(500),
           const std::string& late = "the child did not end in time") {
    if (pid_ <= 0) return -1;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    rusage usage{};
    bool killed = false;
    while (::wait4(pid_, &status, WNOHANG, &usage) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << late;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        killed = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    peakResidentKiB_ = usage.ru_maxrss;
    if (killed) return -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  /// The peak resident size of the process in KiB, once `wait` has seen it end.
  long peakResidentKiB() const { return peakResidentKiB_; }
  /// Waits until `ready` holds for the standard output so far; false after `limit`.
  bool waitForOutput(const std::function<bool(const std::string&)>& ready,
                     std::chrono::seconds limit = std::chrono::seconds(300)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready(readAll(out_))) return true;
      // Ended already (left waitable): nothing more will come.
      siginfo_t info{};
      if (pid_ > 0 && ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid != 0) {
        return ready(readAll(out_));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string out() const { return readAll(out_); }
  std::string err() const { return readAll(err_); }

 private:
  pid_t pid_ = -1;
  long peakResidentKiB_ = 0;
  bool started_ = false;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

}  // namespace vorn::test
