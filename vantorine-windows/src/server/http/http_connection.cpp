#include "server/http/http_connection.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "server/http/http_guard.h"
#include "server/runtime/co_return_awaited.h"

namespace vantorine {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// The largest request head (request line and headers) that is read; a larger one is answered
// 431. Browsers on localhost can carry many cookies, well beyond Beast's default of 8 KiB.
constexpr std::uint32_t kHeadLimit = 64 * 1024;
// How long the 431 answer and the reading of the refused head's rest may take together.
constexpr auto kLargeHeadLinger = std::chrono::seconds(2);
constexpr std::size_t kDrainChunk = 16 * 1024;

}  // namespace

HttpConnection::HttpConnection(asio::ip::tcp::socket socket, std::shared_ptr<ServerState> state,
                               ServerRuntime& runtime, std::shared_ptr<const Router> router)
    : stream_(std::move(socket)),
      state_(std::move(state)),
      runtime_(runtime),
      router_(std::move(router)),
      accepted_at_(std::chrono::steady_clock::now()) {
  boost::system::error_code error;
  auto peer = stream_.socket().remote_endpoint(error);
  if (!error) peer_ = peer;
}

void HttpConnection::give_way() {
  if (taken_) return;
  boost::system::error_code ignored;
  stream_.socket().close(ignored);
}

asio::awaitable<void> HttpConnection::serve(ConnectionTracker::Entry entry) {
  entry_.emplace(std::move(entry));
  ShutdownWatch& shutdown = *state_->shutdown;
  // The first head must be complete this long after the accept, however long the connection
  // stayed silent before it began.
  const auto first_head_due = accepted_at_ + state_->request_deadline;
  for (bool first = true;; first = false) {
    if (buffer_.size() == 0) {
      // Idle between requests (or before the first): a stop closes the connection now, and so
      // does silence beyond the idle limit (the first head's deadline, before the first
      // request), so that idle connections cannot pile up.
      if (shutdown.raised()) break;
      asio::steady_timer idle(stream_.get_executor(), state_->idle_limit);
      if (first) idle.expires_at(std::min(idle.expiry(), first_head_due));
      auto woken =
          co_await (stream_.socket().async_wait(asio::socket_base::wait_read,
                                                asio::as_tuple(asio::use_awaitable)) ||
                    shutdown.wait() || idle.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (woken.index() != 0 || std::get<0>(std::get<0>(woken))) break;
    }

    header_parser_.emplace();
    // The header parser must not judge the announced body size (Beast's default limit of
    // 1 MiB would fail the read before any handler runs): each handler that reads a body sets
    // its own limit, and answers its own refusals first (a login checks the content type
    // before the size).
    header_parser_->body_limit(boost::none);
    header_parser_->header_limit(kHeadLimit);
    // The head gets the request deadline (from the accept for the first, else from its first
    // byte); a head that trickles in is cut off with the connection (the stream closes the
    // socket when the time is up).
    if (first) {
      stream_.expires_at(first_head_due);
    } else {
      stream_.expires_after(state_->request_deadline);
    }
    auto [read_error, read_bytes] = co_await http::async_read_header(
        stream_, buffer_, *header_parser_, asio::as_tuple(asio::use_awaitable));
    stream_.expires_never();
    // Beast's limit applies to the request line and to the headers each on their own, so the
    // whole head is measured here as well.
    if (read_error == http::error::header_limit || (!read_error && read_bytes > kHeadLimit)) {
      co_await refuse_large_head();
      break;
    }
    if (read_error) break;
    // A connection displaced while its head arrived ends without an answer, as it would have a
    // moment earlier.
    if (!entry_->request_arrived()) break;
    body_read_ = header_parser_->is_done();
    body_requested_ = false;
    const bool head = header_parser_->get().method() == http::verb::head;

    RequestContext context(state_, runtime_, peer_, header_parser_->get(), *this);
    HttpResponse response = co_await http_guard(context, *router_);
    if (taken_) co_return;  // the WebSocket owns the socket now

    bool keep_alive = context.request().keep_alive() && body_read_ &&
                      !context.closes_after_response() && !shutdown.raised();
    response.version(context.request().version());
    response.keep_alive(keep_alive);
    // Awaited before the test, never inside it (runtime/co_return_awaited.h says why).
    bool written = co_await write_response(response, head);
    if (!written || !keep_alive) break;
    // Waiting for its next request, the connection may give way to a newer one again.
    entry_->answered();
  }
  boost::system::error_code ignored;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  stream_.socket().close(ignored);
}

asio::awaitable<void> HttpConnection::refuse_large_head() {
  HttpResponse response(http::status::request_header_fields_too_large, 11);
  add_security_headers(response.base());
  response.keep_alive(false);
  // The answer and the rest of the head are both bounded in time: a client that reads nothing
  // or keeps sending cannot hold the connection.
  stream_.expires_after(kLargeHeadLinger);
  bool written = co_await write_response(response, false);
  if (!written) co_return;
  // The rest of the head is still on its way. Closing with unread bytes would reset the
  // connection, and the reset can destroy the answer before the client reads it; so the
  // sending side is closed first and the rest is read and dropped until the client closes.
  boost::system::error_code ignored;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  buffer_.consume(buffer_.size());
  for (;;) {
    auto [error, bytes] = co_await stream_.async_read_some(buffer_.prepare(kDrainChunk),
                                                           asio::as_tuple(asio::use_awaitable));
    if (error) break;
    buffer_.commit(bytes);
    buffer_.consume(bytes);
  }
  stream_.expires_never();
}

asio::awaitable<bool> HttpConnection::write_response(HttpResponse& response, bool head) {
  response.prepare_payload();
  http::response_serializer<http::string_body> serializer(response);
  // A HEAD answer carries the GET answer's headers, Content-Length included, and no body.
  boost::system::error_code error;
  if (head) {
    auto [header_error, written] =
        co_await http::async_write_header(stream_, serializer, asio::as_tuple(asio::use_awaitable));
    error = header_error;
  } else {
    auto [write_error, written] =
        co_await http::async_write(stream_, serializer, asio::as_tuple(asio::use_awaitable));
    error = write_error;
  }
  co_return !error;
}

template <class Read, class Body>
asio::awaitable<Read> HttpConnection::read_body_as(std::size_t limit) {
  // A secret body wipes every buffer it passed through; a plain one leaves them as they are.
  constexpr bool kSecret = std::is_same_v<Read, SecretBodyRead>;
  Read result;
  if (body_requested_ || !header_parser_) {
    result.error_text = "body already read";
    co_return result;
  }
  body_requested_ = true;
  http::request_parser<Body> parser(std::move(*header_parser_));
  header_parser_.reset();
  parser.body_limit(limit);
  // An announced length is judged here, since the header was read without a limit. A secret's
  // part already read with the header is dropped unread (the connection closes after the
  // answer) and wiped.
  if (const auto length = parser.content_length(); length && *length > limit) {
    result.outcome = BodyRead::Outcome::too_large;
    if constexpr (kSecret) {
      buffer_.consume(buffer_.size());
      wipe_spare_read_buffer();
    }
    co_return result;
  }
  auto [error, bytes] =
      co_await http::async_read(stream_, buffer_, parser, asio::as_tuple(asio::use_awaitable));
  if (error == http::error::body_limit) {
    result.outcome = BodyRead::Outcome::too_large;
  } else if (error) {
    result.error_text = error.message();
  } else {
    body_read_ = true;
    result.outcome = BodyRead::Outcome::complete;
    result.body = std::move(parser.get().body());
  }
  if constexpr (kSecret) {
    secure_clear(parser.get().body());
    wipe_spare_read_buffer();
  }
  co_return result;
}

asio::awaitable<BodyRead> HttpConnection::read_body(std::size_t limit) {
  return read_body_as<BodyRead, http::string_body>(limit);
}

asio::awaitable<SecretBodyRead> HttpConnection::read_secret_body(std::size_t limit) {
  using SecretBody = http::basic_string_body<char, std::char_traits<char>, ZeroingAllocator<char>>;
  return read_body_as<SecretBodyRead, SecretBody>(limit);
}

void HttpConnection::wipe_spare_read_buffer() {
  // Everything in the read buffer but the bytes not yet consumed (a request that may follow):
  // prepare moves those to the front, so the region after them covers every consumed byte.
  const auto spare = buffer_.prepare(buffer_.capacity() - buffer_.size());
  secure_zero(spare.data(), spare.size());
}

RequestContext::TakenStream HttpConnection::take_stream() {
  taken_ = true;
  entry_.reset();  // an upgraded connection no longer holds up a graceful stop
  std::string leftover(asio::buffers_begin(buffer_.data()), asio::buffers_end(buffer_.data()));
  buffer_.consume(buffer_.size());
  return {std::move(stream_), std::move(leftover)};
}

asio::awaitable<BodyRead> RequestContext::read_body(std::size_t limit) {
  VANTORINE_CO_RETURN_AWAITED(connection_.read_body(limit));
}

asio::awaitable<SecretBodyRead> RequestContext::read_secret_body(std::size_t limit) {
  VANTORINE_CO_RETURN_AWAITED(connection_.read_secret_body(limit));
}

RequestContext::TakenStream RequestContext::take_stream() {
  return connection_.take_stream();
}

}  // namespace vantorine
