#include "support/ws_test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cctype>
#include <thread>

namespace vantorine::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

tcp::endpoint local(std::uint16_t port) {
  return tcp::endpoint(asio::ip::make_address("127.0.0.1"), port);
}

// Runs the io_context until `done` or the limit; returns whether the operation completed.
bool run_until(asio::io_context& io, const bool& done, std::chrono::milliseconds limit) {
  // An earlier run that ran out of work leaves the context stopped, and run_one_for would then
  // return at once.
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // Each turn waits at most for the time left and runs at most one handler.
    io.run_one_for(deadline - std::chrono::steady_clock::now());
  }
  return done;
}

}  // namespace

// ws_ is built on io_, which is declared first and so already exists here.
WsTestClient::WsTestClient(std::uint16_t port) : ws_(io_), port_(port) {}

WsTestClient::~WsTestClient() {
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

HttpReply WsTestClient::connect(const Headers& headers) {
  HttpReply reply;
  beast::error_code error;
  tcp::socket& socket = beast::get_lowest_layer(ws_).socket();
  socket.open(tcp::v4(), error);
  // Messages go out at once, as a browser sends them (Chromium switches Nagle's delay off on its
  // sockets): a message sent right after another must not wait for the host's delayed
  // acknowledgement of the first.
  socket.set_option(tcp::no_delay(true), error);
  if (small_receive_buffer_) {
    // Set before connect, since the receive window is agreed during the TCP handshake.
    socket.set_option(asio::socket_base::receive_buffer_size(4096), error);
  }
  socket.connect(local(port_), error);
  if (error) {
    return reply;
  }
  // The decorator edits the upgrade request Beast built, so set replaces a standard field of the
  // same name.
  ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    for (const auto& [name, value] : headers) {
      request.set(name, value);
    }
  }));
  // A message above 64 MiB fails the read.
  ws_.read_message_max(64 * 1024 * 1024);
  websocket::response_type response;
  // A refused upgrade still fills response, so its status and body reach the caller.
  ws_.handshake(response, "127.0.0.1:" + std::to_string(port_), "/ws", error);
  reply.status = static_cast<int>(response.result_int());
  for (const auto& field : response) {
    std::string name(field.name_string());
    // Names are lower-cased so a test looks a header up by one spelling; a repeated field keeps
    // its last value.
    for (char& c : name) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    reply.headers[name] = std::string(field.value());
  }
  reply.body = response.body();
  return reply;
}

bool WsTestClient::send_text(const std::string& text) {
  beast::error_code error;
  // The opcode applies to this and later writes, so each send sets its own.
  ws_.text(true);
  ws_.write(asio::buffer(text), error);
  return !error;
}

bool WsTestClient::send_binary(const std::string& bytes) {
  beast::error_code error;
  ws_.binary(true);
  ws_.write(asio::buffer(bytes), error);
  return !error;
}

bool WsTestClient::ping() {
  beast::error_code error;
  ws_.ping({}, error);
  return !error;
}

void WsTestClient::close() {
  bool done = false;
  ws_.async_close(websocket::close_reason{}, [&](beast::error_code) { done = true; });
  // After 3 s without an answer, closing the socket ends the pending close, and the second run
  // lets its handler finish before done goes out of scope.
  if (!run_until(io_, done, std::chrono::seconds(3))) {
    beast::get_lowest_layer(ws_).socket().close();
    run_until(io_, done, std::chrono::seconds(3));
  }
}

WsTestClient::Message WsTestClient::read(std::chrono::milliseconds limit) {
  Message message;
  beast::flat_buffer buffer;
  bool done = false;
  beast::error_code result;
  // The handler writes through references to locals, so both paths below run the context for it
  // before returning.
  ws_.async_read(buffer, [&](beast::error_code error, std::size_t) {
    result = error;
    done = true;
  });
  if (!run_until(io_, done, limit)) {
    // The stream cannot be used after an abandoned read; the test is over for this client.
    beast::get_lowest_layer(ws_).socket().close();
    run_until(io_, done, std::chrono::seconds(3));
    message.kind = Message::Kind::TimedOut;
    return message;
  }
  // A close frame from the server ends the read with this error, reported as Closed; any other
  // error keeps its text in data.
  if (result == websocket::error::closed) {
    message.kind = Message::Kind::Closed;
  } else if (result) {
    message.kind = Message::Kind::Failed;
    message.data = result.message();
  } else {
    message.kind = ws_.got_text() ? Message::Kind::Text : Message::Kind::Binary;
    message.data = beast::buffers_to_string(buffer.data());
  }
  return message;
}

WsTestClient::Message WsTestClient::read_text(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // At least 1 ms is allowed, so after the deadline a last read polls briefly and its TimedOut
    // ends the loop.
    Message message = read(std::max(left, std::chrono::milliseconds(1)));
    if (message.kind != Message::Kind::Binary) {
      return message;
    }
  }
}

std::vector<std::string> WsTestClient::read_until_closed(std::chrono::milliseconds limit,
                                                         bool* closed) {
  std::vector<std::string> texts;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    Message message = read(std::max(left, std::chrono::milliseconds(1)));
    if (message.kind == Message::Kind::Text) {
      texts.push_back(message.data);
    } else if (message.kind != Message::Kind::Binary) {
      if (closed != nullptr) {
        *closed = message.kind == Message::Kind::Closed || message.kind == Message::Kind::Failed;
      }
      return texts;
    }
  }
}

HttpReply connect_next_session(std::unique_ptr<WsTestClient>& client, std::uint16_t port,
                               const Headers& headers, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    client = std::make_unique<WsTestClient>(port);
    HttpReply reply = client->connect(headers);
    // Only a 409 is retried; with the 5 s default and 20 ms pauses that is at most about 250
    // tries.
    if (reply.status != 409 || std::chrono::steady_clock::now() >= give_up) return reply;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vantorine::testing
