#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>

#include "server/http/connection_tracker.h"
#include "server/http/request_context.h"
#include "server/http/router.h"

namespace vantorine {

// One accepted TCP connection, served as a task of its own: HTTP/1.1 requests one after the
// other (keep-alive), each through the request guard and the router.
//
// The connection closes after a response when the client asked for it, when the guard cut the
// handler off (408), when a request body was left unread (its rest would be read as the next
// request), or when the server is stopping. While waiting for the next request it is idle: a
// stop closes it at once, and so does the idle limit. A request head must fit in 64 KiB (else
// 431 and the connection closes) and be complete within the request deadline: the first from
// the accept (a connection that stays silent holds its place no longer than that), a later one
// from its first byte.
class HttpConnection {
 public:
  // `socket` was accepted just now: the first request's deadline counts from here.
  HttpConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerState> state,
                 ServerRuntime& runtime, std::shared_ptr<const Router> router);
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Serves the connection while it holds its place among the counted connections.
  boost::asio::awaitable<void> serve(ConnectionTracker::Entry entry);
  // Closes a connection that a newer one displaced while it waited for a request (its first, or
  // its next after an answer); call on the connection's strand. The tracker has already refused
  // the request that may be arriving.
  void give_way();

 private:
  friend class RequestContext;
  boost::asio::awaitable<BodyRead> read_body(std::size_t limit);
  boost::asio::awaitable<SecretBodyRead> read_secret_body(std::size_t limit);
  // Both readers: `Read` is BodyRead or SecretBodyRead, `Body` the parser's body type.
  template <class Read, class Body>
  boost::asio::awaitable<Read> read_body_as(std::size_t limit);
  void wipe_spare_read_buffer();
  RequestContext::TakenStream take_stream();
  boost::asio::awaitable<bool> write_response(HttpResponse& response, bool head);
  // 431 with the security headers for a head over the limit; the connection then closes.
  boost::asio::awaitable<void> refuse_large_head();

  boost::beast::tcp_stream stream_;
  std::shared_ptr<ServerState> state_;
  ServerRuntime& runtime_;
  std::shared_ptr<const Router> router_;
  std::optional<ConnectionTracker::Entry> entry_;
  std::optional<boost::asio::ip::tcp::endpoint> peer_;
  std::chrono::steady_clock::time_point accepted_at_;
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> header_parser_;
  bool body_read_ = false;
  bool body_requested_ = false;
  bool taken_ = false;
};

}  // namespace vantorine
