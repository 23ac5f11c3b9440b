#include "server/websocket/ws_session_socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>
#include <utility>

namespace vantorine {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {
constexpr std::size_t kLargestIncomingMessage = 8'192;
constexpr std::chrono::milliseconds kSendDeadline{3'000};
constexpr std::chrono::milliseconds kCloseDeadline{1'000};
}  // namespace

WsSessionSocket::WsSessionSocket(WebSocketStream stream)
    : stream_(std::move(stream)),
      events_(stream_.get_executor()),
      deadline_(stream_.get_executor()),
      write_turn_wake_(stream_.get_executor(), asio::steady_timer::time_point::max()) {}

void WsSessionSocket::configure(WebSocketStream& stream) {
  stream.read_message_max(kLargestIncomingMessage);
  stream.auto_fragment(false);
  websocket::permessage_deflate no_compression;
  no_compression.server_enable = false;
  no_compression.client_enable = false;
  stream.set_option(no_compression);
  // Our own deadlines govern sends and the close; the stream's timers stay off.
  stream.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                    websocket::stream_base::none(), false});
  beast::get_lowest_layer(stream).expires_never();
}

void WsSessionSocket::start_reader() {
  if (reader_started_) {
    return;
  }
  reader_started_ = true;
  // Ping and pong frames count as received: the browser is alive and they fill the windows.
  stream_.control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::close) {
      events_.add_control_frame();
    }
  });
  asio::co_spawn(stream_.get_executor(), read_messages(), asio::detached);
}

asio::awaitable<void> WsSessionSocket::read_messages() {
  auto self = shared_from_this();
  while (!events_.stopped()) {
    beast::flat_buffer buffer;
    auto [error, size] = co_await stream_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    (void)size;
    if (events_.stopped()) {
      break;
    }
    SocketEvent event;
    if (error == websocket::error::closed) {
      event.kind = SocketEvent::Kind::Close;
    } else if (error) {
      event.kind = SocketEvent::Kind::Ended;
    } else if (stream_.got_text()) {
      event.kind = SocketEvent::Kind::Text;
      event.text = beast::buffers_to_string(buffer.data());
    } else {
      event.kind = SocketEvent::Kind::Binary;
    }
    const bool last = error.failed();
    events_.push_data(std::move(event));
    if (last) {
      break;
    }
    co_await events_.wait_taken();
  }
  stream_.control_callback();
  events_.reader_finished();
}

void WsSessionSocket::arm_deadline(std::chrono::milliseconds limit) {
  const std::uint64_t id = ++deadline_id_;
  deadline_passed_ = false;
  deadline_.expires_after(limit);
  deadline_.async_wait([self = shared_from_this(), id](beast::error_code error) {
    // A wait that completed just before it was cancelled still carries success; the id tells a
    // stale deadline from the one of the operation in flight.
    if (!error && self->deadline_id_ == id) {
      self->deadline_passed_ = true;
      self->break_connection();
    }
  });
}

void WsSessionSocket::break_connection() {
  broken_ = true;
  beast::error_code ignored;
  auto& socket = beast::get_lowest_layer(stream_).socket();
  // The operations in flight are cancelled before the close: on Windows under Wine a close alone
  // leaves a send that waits for room in a full buffer pending for ever, and the session with it.
  socket.cancel(ignored);
  socket.close(ignored);
}

asio::awaitable<bool> WsSessionSocket::send(asio::const_buffer data, bool text) {
  if (broken_) {
    co_return false;
  }
  stream_.text(text);
  arm_deadline(kSendDeadline);
  auto [error, size] = co_await stream_.async_write(data, asio::as_tuple(asio::use_awaitable));
  (void)size;
  ++deadline_id_;
  deadline_.cancel();
  if (error || deadline_passed_) {
    break_connection();
    co_return false;
  }
  co_return true;
}

// The check and the wait run without a break on the strand, so a turn given back in between
// cannot be missed. (The timer is never re-armed: re-arming would cancel the other waiter's wait
// and the two could wake each other for ever.)
asio::awaitable<void> WsSessionSocket::take_write_turn() {
  while (writing_) {
    auto [woken] = co_await write_turn_wake_.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)woken;
  }
  writing_ = true;
}

void WsSessionSocket::give_write_turn() {
  writing_ = false;
  write_turn_wake_.cancel();
}

asio::awaitable<bool> WsSessionSocket::send_text(std::string_view text) {
  auto self = shared_from_this();
  co_await take_write_turn();
  const bool sent = co_await send(asio::buffer(text.data(), text.size()), true);
  give_write_turn();
  co_return sent;
}

asio::awaitable<bool> WsSessionSocket::send_binary(std::span<const std::uint8_t> bytes) {
  auto self = shared_from_this();
  co_await take_write_turn();
  const bool sent = co_await send(asio::buffer(bytes.data(), bytes.size()), false);
  give_write_turn();
  co_return sent;
}

asio::awaitable<bool> WsSessionSocket::send_text_then_binary(std::string_view text,
                                                             std::span<const std::uint8_t> bytes) {
  auto self = shared_from_this();
  co_await take_write_turn();
  bool sent = co_await send(asio::buffer(text.data(), text.size()), true);
  if (sent) {
    sent = co_await send(asio::buffer(bytes.data(), bytes.size()), false);
  }
  give_write_turn();
  co_return sent;
}

void WsSessionSocket::drop() {
  break_connection();
}

asio::awaitable<void> WsSessionSocket::close() {
  auto self = shared_from_this();
  co_await take_write_turn();
  if (!broken_ && stream_.is_open()) {
    arm_deadline(kCloseDeadline);
    auto [error] = co_await stream_.async_close(websocket::close_reason{},
                                                asio::as_tuple(asio::use_awaitable));
    (void)error;
    ++deadline_id_;
    deadline_.cancel();
  }
  break_connection();
  give_write_turn();
  events_.stop();
  if (reader_started_) {
    co_await events_.wait_reader_finished();
  }
}

}  // namespace vantorine
