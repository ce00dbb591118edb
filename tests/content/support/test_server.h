// Starts tests/content/support/fake_platform.py on 127.0.0.1 and stops it again.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

// The setenv calls in the constructor change this array, and posix_spawnp passes it on, so python3
// starts with the same proxy exceptions.
extern char** environ;

namespace vorn::test {

/// One fake web platform per instance; `base()` is its "http://127.0.0.1:PORT".
class FakePlatform {
 public:
  // Returns only once the script has printed its port, so a constructed object is ready for
  // requests.
  FakePlatform() {
    // Requests to the test server must never go through a proxy from the environment.
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    // The child must not keep the parent's ends. Holding the write end of its own stdin, it would
    // never see end of file there.
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    const std::string script = std::string(VORN_SOURCE_DIR) + "/tests/content/support/fake_platform.py";
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()), nullptr};
    const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    stdin_ = toChild[1];
    if (rc != 0) throw std::runtime_error("cannot start python3");
    FILE* out = ::fdopen(fromChild[0], "r");
    int port = 0;
    // The parent has closed its copy of the write end, so a script that exits without printing
    // ends this read instead of blocking it.
    if (out == nullptr || std::fscanf(out, "%d", &port) != 1 || port <= 0) {
      if (out != nullptr) std::fclose(out);
      // The destructor does not run when a constructor throws, so the child is ended here.
      stop();
      throw std::runtime_error("fake platform did not start");
    }
    std::fclose(out);
    port_ = port;
  }
  ~FakePlatform() { stop(); }
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Resets both fields as it goes, which makes a second call do nothing. waitpid reaps the child
  // so that no zombie stays behind.
  void stop() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  // Stays at -1 until a child runs. The check for a positive value in stop() matters, because
  // kill(-1) would signal every process it may reach.
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace vorn::test
