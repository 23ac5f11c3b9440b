/*
 * Drives one TCP connection with Boost.Asio and Beast in a blocking style. Each read starts an
 * async operation on the private io_context and then runs the context until the handler completes,
 * either with data or because the stream's deadline fired. Impl holds the socket and one read
 * buffer, which read_reply, read_exactly and closed_by_server all share, so bytes left over by one
 * read are seen by the next. request builds the text with request_text, writes it with send_raw
 * and parses the answer with read_reply.
 */
#include "support/http_client.h"

#include <algorithm>
#include <cctype>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace vantorine::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Kept out of the header, which includes no Boost headers. `buffer` carries bytes read beyond one
// reply over to later reads.
struct HttpClient::Impl {
  asio::io_context io;
  beast::tcp_stream stream{io};
  beast::flat_buffer buffer;
  bool connected = false;
};

HttpClient::HttpClient(std::uint16_t port, std::string address)
    : impl_(std::make_unique<Impl>()), port_(port) {
  // A failed connect is recorded in `connected` and not thrown.
  boost::system::error_code error;
  impl_->stream.socket().connect(asio::ip::tcp::endpoint(asio::ip::make_address(address), port),
                                 error);
  impl_->connected = !error;
}

HttpClient::~HttpClient() = default;

bool HttpClient::connected() const {
  return impl_->connected;
}

std::string HttpClient::request_text(const HttpRequestPlan& plan) const {
  // Case-insensitive search of the test's own headers, so that an explicit Host, Content-Length or
  // Transfer-Encoding header is never added a second time.
  auto has = [&](const std::string& name) {
    return std::any_of(plan.headers.begin(), plan.headers.end(), [&](const auto& header) {
      std::string lower = header.first;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      return lower == name;
    });
  };
  std::string text = plan.method + " " + plan.target + " HTTP/1.1\r\n";
  if (plan.send_host && !has("host")) text += "host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  for (const auto& [name, value] : plan.headers) text += name + ": " + value + "\r\n";
  if (!plan.body.empty() && !has("content-length") && !has("transfer-encoding")) {
    text += "content-length: " + std::to_string(plan.body.size()) + "\r\n";
  }
  // The blank line ends the headers even when the body is empty.
  text += "\r\n" + plan.body;
  return text;
}

bool HttpClient::send_raw(const std::string& bytes) {
  boost::system::error_code error;
  asio::write(impl_->stream.socket(), asio::buffer(bytes), error);
  return !error;
}

std::optional<HttpReply> HttpClient::read_reply(bool head_request,
                                                std::chrono::milliseconds limit) {
  http::response_parser<http::string_body> parser;
  // For HEAD, the parser is told that no body follows, despite any Content-Length, so it does not
  // wait for body bytes.
  parser.skip(head_request);
  // Bodies up to 67,108,864 bytes are accepted; a larger one ends the read with an error and no
  // reply.
  parser.body_limit(64 * 1024 * 1024);
  // Holds timed_out until the handler overwrites it with the read's own outcome.
  boost::system::error_code result = asio::error::timed_out;
  impl_->stream.expires_after(limit);
  http::async_read(impl_->stream, impl_->buffer, parser,
                   [&](boost::system::error_code error, std::size_t) { result = error; });
  // After the previous run ran out of work, the context is stopped, and restart is needed before
  // run will block for this read again.
  impl_->io.restart();
  impl_->io.run();
  if (result) return std::nullopt;
  const auto& message = parser.get();
  HttpReply reply;
  reply.status = message.result_int();
  for (const auto& field : message) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    reply.headers[name] = std::string(field.value());
  }
  reply.body = message.body();
  reply.keep_alive = message.keep_alive();
  return reply;
}

std::optional<HttpReply> HttpClient::request(const HttpRequestPlan& plan,
                                             std::chrono::milliseconds limit) {
  if (!send_raw(request_text(plan))) return std::nullopt;
  // Body-less parsing is chosen by the method text, so only the exact string "HEAD" counts.
  return read_reply(plan.method == "HEAD", limit);
}

std::optional<HttpReply> HttpClient::get(const std::string& target,
                                         std::chrono::milliseconds limit) {
  HttpRequestPlan plan;
  plan.target = target;
  return request(plan, limit);
}

std::optional<std::string> HttpClient::read_exactly(std::size_t count,
                                                    std::chrono::milliseconds limit) {
  // One deadline covers every partial read, so `limit` bounds the whole call and not each read.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (impl_->buffer.size() < count) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
    boost::system::error_code result = asio::error::timed_out;
    impl_->stream.expires_after(left);
    // Asks only for the bytes still missing. Bytes already buffered by an earlier read_reply count
    // toward `count`, and the handler commits whatever arrived so the loop sees the buffer grow.
    impl_->stream.async_read_some(impl_->buffer.prepare(count - impl_->buffer.size()),
                                  [&](boost::system::error_code error, std::size_t n) {
                                    result = error;
                                    impl_->buffer.commit(n);
                                  });
    impl_->io.restart();
    impl_->io.run();
    if (result) return std::nullopt;
  }
  auto data = impl_->buffer.data();
  // Copies the first `count` bytes and consumes them, leaving any extra for later reads.
  std::string bytes(asio::buffers_begin(data), asio::buffers_begin(data) + count);
  impl_->buffer.consume(count);
  return bytes;
}

bool HttpClient::closed_by_server(std::chrono::milliseconds limit) {
  // Bytes already buffered mean the server sent more, which counts as not closed.
  if (impl_->buffer.size() != 0) return false;
  char byte = 0;
  boost::system::error_code result = asio::error::timed_out;
  std::size_t got = 0;
  impl_->stream.expires_after(limit);
  impl_->stream.async_read_some(asio::buffer(&byte, 1),
                                [&](boost::system::error_code error, std::size_t n) {
                                  result = error;
                                  got = n;
                                });
  impl_->io.restart();
  impl_->io.run();
  // Only end of stream or a reset with no byte received gives true; a timeout or an arriving byte
  // gives false.
  return got == 0 && (result == asio::error::eof || result == asio::error::connection_reset);
}

// The client, and with it the connection, is destroyed when this function returns.
std::optional<HttpReply> http_request(std::uint16_t port, const HttpRequestPlan& plan,
                                      std::chrono::milliseconds limit) {
  HttpClient client(port);
  if (!client.connected()) return std::nullopt;
  return client.request(plan, limit);
}

}  // namespace vantorine::testing
