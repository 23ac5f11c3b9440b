#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace vantorine::testing {

std::unique_ptr<XvfbServer> XvfbServer::start(int width, int height, int depth) {
  // A number drawn at random from a wide range, not the lowest free one: a test that kills its
  // server (a lost X server) must not see a server of a test beside it take that number at once,
  // where a program of the first test would then reconnect. A number in use makes Xvfb give up;
  // another is drawn.
  std::random_device seed;
  std::mt19937 draw(seed());
  std::uniform_int_distribution<int> numbers(1000, 30999);
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (auto server = launch(":" + std::to_string(numbers(draw)), width, height, depth)) {
      return server;
    }
  }
  return nullptr;
}

std::unique_ptr<XvfbServer> XvfbServer::start_on(const std::string& display, int width, int height,
                                                 int depth) {
  return launch(display, width, height, depth);
}

std::unique_ptr<XvfbServer> XvfbServer::launch(const std::string& display, int width, int height,
                                               int depth) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return nullptr;
  const std::string screen =
      std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
  const pid_t pid = fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    // The child: the display number goes to fd 3; output is silenced.
    if (pipe_fds[0] != 3) close(pipe_fds[0]);
    if (pipe_fds[1] != 3) {
      dup2(pipe_fds[1], 3);
    } else {
      fcntl(3, F_SETFD, 0);
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    for (int fd = 4; fd < 1024; ++fd) close(fd);
    if (display.empty()) {
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
    } else {
      execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", "3", "-screen", "0", screen.c_str(),
             "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{pipe_fds[0], POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char c = 0;
    if (read(pipe_fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    number.push_back(c);
  }
  close(pipe_fds[0]);
  if (number.empty()) {
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return nullptr;
  }
  return std::unique_ptr<XvfbServer>(new XvfbServer(pid, ":" + number));
}

XvfbServer::~XvfbServer() {
  if (pid_ <= 0) return;
  // A server that does not end on SIGTERM within a few seconds (one of its clients stuck) must
  // not hold the test process at its exit until the test runner's time-out.
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void XvfbServer::use() const {
  setenv("DISPLAY", display_.c_str(), 1);
}

int XvfbServer::run(const std::string& command) const {
  const std::string line = "DISPLAY=" + display_ + " " + command;
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void XvfbServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace vantorine::testing
