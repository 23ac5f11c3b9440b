#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "common/zeroing_allocator.h"
#include "server/runtime/server_runtime.h"
#include "server/server_state.h"

namespace vantorine {

namespace http = boost::beast::http;

using HttpRequest = http::request<http::empty_body>;
using HttpResponse = http::response<http::string_body>;

class HttpConnection;

// The outcome of reading a request body.
struct BodyRead {
  enum class Outcome {
    complete,   // `body` holds the whole body
    too_large,  // the body is longer than the limit the handler gave
    failed,     // the transport failed; `error_text` says how
  };
  Outcome outcome = Outcome::failed;
  std::string body;
  std::string error_text;
};

// A body that carries a secret (the login password), read like `BodyRead`, except that every
// buffer the body passed through on its way in (the parser's growing text, the connection's
// read buffer) is overwritten with zeros before it is freed or reused.
struct SecretBodyRead {
  BodyRead::Outcome outcome = BodyRead::Outcome::failed;
  ZeroingString body;
  std::string error_text;

  SecretBodyRead() = default;
  SecretBodyRead(SecretBodyRead&& other) noexcept
      : outcome(other.outcome),
        body(std::move(other.body)),
        error_text(std::move(other.error_text)) {
    secure_clear(other.body);  // a short text stays behind in the moved-from object
  }
  SecretBodyRead& operator=(SecretBodyRead&&) = delete;
  SecretBodyRead(const SecretBodyRead&) = delete;
  ~SecretBodyRead() { secure_clear(body); }
};

// What a route handler sees of its request: the shared server state, the runtime (its
// blocking pool for backend calls), the request line and headers, and the peer's address.
// Handlers are coroutines on a runtime worker; the request guard may cancel them where they
// stand when its deadline passes, so a handler keeps nothing of the context beyond its return.
class RequestContext {
 public:
  RequestContext(std::shared_ptr<ServerState> state, ServerRuntime& runtime,
                 std::optional<boost::asio::ip::tcp::endpoint> peer, HttpRequest request,
                 HttpConnection& connection)
      : state_(std::move(state)),
        runtime_(runtime),
        peer_(std::move(peer)),
        request_(std::move(request)),
        connection_(connection) {}
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  const std::shared_ptr<ServerState>& state() const { return state_; }
  ServerRuntime& runtime() const { return runtime_; }
  // The remote address of the TCP connection; empty when the system could not tell it.
  const std::optional<boost::asio::ip::tcp::endpoint>& peer() const { return peer_; }
  // The request line and headers (the body is read on demand with `read_body`).
  const HttpRequest& request() const { return request_; }

  // Reads the request body, at most `limit` bytes. Call at most once. A body left unread
  // makes the connection close after the answer (its rest would otherwise be taken for the
  // next request).
  boost::asio::awaitable<BodyRead> read_body(std::size_t limit);
  // `read_body` for a body that holds a secret (see SecretBodyRead).
  boost::asio::awaitable<SecretBodyRead> read_secret_body(std::size_t limit);

  // Takes the TCP connection out of the HTTP server (the WebSocket upgrade): the connection
  // task ends without writing the handler's response, the connection no longer counts for the
  // server's graceful stop, and the caller owns the socket and answers the handshake itself
  // (adding `add_security_headers` to its 101). Bytes the server already read past the
  // request headers are handed over in `leftover`.
  struct TakenStream {
    boost::beast::tcp_stream stream;
    std::string leftover;
  };
  TakenStream take_stream();

  // Asks the connection to close after this answer instead of keeping it alive.
  void close_after_response() { close_after_response_ = true; }
  bool closes_after_response() const { return close_after_response_; }

 private:
  std::shared_ptr<ServerState> state_;
  ServerRuntime& runtime_;
  std::optional<boost::asio::ip::tcp::endpoint> peer_;
  HttpRequest request_;
  HttpConnection& connection_;
  bool close_after_response_ = false;
};

}  // namespace vantorine
