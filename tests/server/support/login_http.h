#pragma once

// Black-box helpers of the login tests: a raw HTTP/1.1 exchange over a real TCP socket (from a
// chosen loopback source address, so that tests can play several peers, and with every header
// exactly as the test writes it, repeated ones included), and a capture of standard error.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantorine::login_testing {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string raw;

  std::vector<std::string> all(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
      if (key == name) values.push_back(value);
    }
    return values;
  }
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

inline std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

inline HttpReply parse_reply(const std::string& raw) {
  HttpReply reply;
  reply.raw = raw;
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return reply;
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  if (line.size() >= 12) reply.status = std::atoi(line.c_str() + 9);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace_back(lower(line.substr(0, colon)), value);
  }
  std::string body = raw.substr(head_end + 4);
  if (auto length = reply.header("content-length")) {
    body.resize(std::min<std::size_t>(body.size(), std::stoul(*length)));
  }
  reply.body = body;
  return reply;
}

// Sends `request` byte for byte from `source_ip` (any 127.0.0.0/8 address works on Linux) and
// reads the answer until the server closes the connection (requests carry "connection: close").
// With `end_after_request`, the client ends its side of the connection once the request is
// written (a body that stops short of its announced length stays short).
inline HttpReply http_exchange(std::uint16_t port, const std::string& request,
                               const std::string& source_ip = "127.0.0.1",
                               bool end_after_request = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, source_ip.c_str(), &source.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
    ::close(fd);
    throw std::runtime_error("bind source " + source_ip);
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    ::close(fd);
    throw std::runtime_error("connect");
  }
  // Write and read together: a server may answer (and stop reading) before the whole body is
  // sent, and its answer must be read before the connection goes away.
  std::size_t sent = 0;
  std::string raw;
  char buffer[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, static_cast<short>(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    if (p.revents & POLLIN) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      raw.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (p.revents & POLLOUT) {
      const ssize_t n =
          ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        if (sent == request.size() && end_after_request) ::shutdown(fd, SHUT_WR);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        sent = request.size();  // the server stopped reading; keep reading its answer
      }
      continue;
    }
    if (p.revents & (POLLERR | POLLHUP)) break;
  }
  ::close(fd);
  return parse_reply(raw);
}

// One request with "connection: close"; `headers` are written in the order given (a header
// may repeat), then "content-length" when there is a body or the method is POST.
inline std::string http_request(const std::string& method, const std::string& path,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                const std::string& body = {}) {
  std::string request = method + " " + path + " HTTP/1.1\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  if (!body.empty() || method == "POST") {
    request += "content-length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "connection: close\r\n\r\n" + body;
  return request;
}

// Sends everything written to the process's standard error stream (file descriptor 2) to a
// file while it lives, so that a test can read every byte the in-process server wrote there.
class StderrCapture {
 public:
  StderrCapture() {
    char path[] = "/tmp/login-stderr-XXXXXX";
    file_ = ::mkstemp(path);
    path_ = path;
    ::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(file_, 2);
  }
  ~StderrCapture() {
    restore();
    ::close(file_);
    ::unlink(path_.c_str());
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Stops capturing and returns what was written.
  std::string finish() {
    restore();
    std::ifstream file(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }

  int file_ = -1;
  int saved_ = -1;
  std::string path_;
};

}  // namespace vantorine::login_testing
