#pragma once

#include <cstddef>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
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

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, WsTransport& transport,
                    TeardownHandler&& handler) {
  boost::beast::async_teardown(role, transport.next_layer(),
                               std::forward<TeardownHandler>(handler));
}

}  // namespace vantorine
