#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace vantorine {

// The TCP stream under a session's WebSocket.
//
// Beast's server handshake always names Beast in a "Server" header, and a decorator cannot take
// it out (Beast puts it back after the decorator has run), while no answer of this host names
// its software. So while the handshake runs the transport is muted: Beast's answer is dropped
// here instead of sent (each write reports all its bytes written), and the session sends the
// 101 it builds itself. Unmuted, reads and writes go straight to the TCP stream.
//
// NOT THREAD-SAFE, like the stream it wraps: used on the session's strand only.
class WsTransport {
 public:
  using next_layer_type = boost::beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;

  explicit WsTransport(next_layer_type stream) : stream_(std::move(stream)) {}
  WsTransport(WsTransport&&) = default;
  WsTransport& operator=(WsTransport&&) = default;

  executor_type get_executor() noexcept { return stream_.get_executor(); }
  next_layer_type& next_layer() noexcept { return stream_; }
  const next_layer_type& next_layer() const noexcept { return stream_; }

  // While muted, whatever is written is dropped; reads are never affected.
  void mute(bool muted) { muted_ = muted; }

  template <class MutableBufferSequence, class ReadToken>
  auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token) {
    return stream_.async_read_some(buffers, std::forward<ReadToken>(token));
  }

  template <class ConstBufferSequence, class WriteToken>
  auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
    return boost::asio::async_initiate<WriteToken, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const ConstBufferSequence& data) {
          if (!muted_) {
            stream_.async_write_some(data, std::move(handler));
            return;
          }
          // Completed later, never inside the call, as every asynchronous operation must.
          boost::asio::post(
              stream_.get_executor(),
              boost::beast::bind_front_handler(std::move(handler), boost::beast::error_code{},
                                               boost::asio::buffer_size(data)));
        },
        token, buffers);
  }

 private:
  next_layer_type stream_;
  bool muted_ = false;
};

// The WebSocket's closing handshake ends the TCP stream as it would without the transport.
inline void teardown(boost::beast::role_type role, WsTransport& transport,
                     boost::beast::error_code& error) {
  boost::beast::teardown(role, transport.next_layer(), error);
}

// How long the end of a closing handshake waits for the browser to close its side of the TCP
// connection: a session's close waits at most a second.
inline constexpr std::chrono::seconds kTeardownLimit{1};

// The end of a closing handshake as Beast's own: the server shuts its sending side, then reads
// and drops whatever still comes until the browser closes (closing with unread bytes would reset
// the connection and could destroy the close frame before the browser reads it). Unlike Beast's,
// it waits no longer than `kTeardownLimit`: Beast runs it inside a read after the browser broke
// the protocol or sent its close frame, and a browser that then never closes its side would keep
// that read, and the session with its one permit, waiting until the silence rule ends it.
class BoundedTeardown {
 public:
  BoundedTeardown(boost::beast::role_type role, boost::beast::tcp_stream& stream)
      : role_(role), stream_(stream), buffer_(std::make_unique<std::array<char, 2048>>()) {}

  template <class Self>
  void operator()(Self& self, boost::beast::error_code error = {}, std::size_t bytes = 0) {
    (void)bytes;
    if (!started_) {
      started_ = true;
      // A failed shutdown (the browser already gone) shows in the read below, which completes
      // later as an operation must, never inside its start.
      if (role_ == boost::beast::role_type::server) {
        boost::beast::error_code ignored;
        stream_.socket().shutdown(boost::asio::socket_base::shutdown_send, ignored);
      }
      // A stream that runs out of time closes its socket and completes with a timeout.
      stream_.expires_after(kTeardownLimit);
    } else if (error) {
      stream_.expires_never();
      boost::beast::error_code ignored;
      stream_.socket().close(ignored);
      // The browser's end of stream is the clean end.
      self.complete(error == boost::asio::error::eof ? boost::beast::error_code{} : error);
      return;
    }
    // Bytes that still come are dropped.
    stream_.async_read_some(boost::asio::buffer(*buffer_), std::move(self));
  }

 private:
  boost::beast::role_type role_;
  boost::beast::tcp_stream& stream_;
  // On the heap: the operation moves with each step, the buffer under a read must not.
  std::unique_ptr<std::array<char, 2048>> buffer_;
  bool started_ = false;
};

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, WsTransport& transport,
                    TeardownHandler&& handler) {
  boost::asio::async_compose<TeardownHandler, void(boost::beast::error_code)>(
      BoundedTeardown(role, transport.next_layer()), handler, transport.next_layer());
}

}  // namespace vantorine
