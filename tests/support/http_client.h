#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorine::testing {

// One HTTP/1.1 request as the test writes it. The request is written byte for byte as given:
// a "host" header ("127.0.0.1:<port>") is added only when `headers` has none and `send_host`
// is true; "content-length" is added when there is a body and no such header.
struct HttpRequestPlan {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool send_host = true;
};

struct HttpReply {
  int status = 0;
  // Header names in lower case; a repeated header keeps its last value.
  std::map<std::string, std::string> headers;
  std::string body;
  bool keep_alive = false;

  bool has_header(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// A small blocking HTTP client over a real TCP connection, for black-box tests of the server.
// Every read has a time limit so that a wrong server fails the test instead of hanging it.
class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port, std::string address = "127.0.0.1");
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  bool connected() const;
  std::uint16_t port() const { return port_; }

  // Writes the request and reads the reply (for HEAD, a reply without body).
  std::optional<HttpReply> request(const HttpRequestPlan& plan,
                                   std::chrono::milliseconds limit = std::chrono::seconds(5));
  std::optional<HttpReply> get(const std::string& target,
                               std::chrono::milliseconds limit = std::chrono::seconds(5));

  // Writes bytes as they are (a partial request, a slow body).
  bool send_raw(const std::string& bytes);
  std::string request_text(const HttpRequestPlan& plan) const;
  // Reads one reply.
  std::optional<HttpReply> read_reply(bool head_request,
                                      std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Reads exactly `count` raw bytes (after any reply already read).
  std::optional<std::string> read_exactly(
      std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True when the server closes the connection (end of stream or reset) within `limit`, with
  // no further bytes before it.
  bool closed_by_server(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_;
};

// One request on a fresh connection.
std::optional<HttpReply> http_request(std::uint16_t port, const HttpRequestPlan& plan,
                                      std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace vantorine::testing
