#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/http_client.h"

namespace vantorine::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A WebSocket client for black-box tests, driven synchronously with time limits (each call runs
// its own io_context until the operation completes or the limit passes).
class WsTestClient {
 public:
  struct Message {
    enum class Kind { Text, Binary, Closed, Failed, TimedOut };
    Kind kind = Kind::Failed;
    std::string data;
    bool text() const { return kind == Kind::Text; }
  };

  explicit WsTestClient(std::uint16_t port);
  WsTestClient(const WsTestClient&) = delete;
  WsTestClient& operator=(const WsTestClient&) = delete;
  ~WsTestClient();

  // The upgrade with the standard headers plus `headers` (Origin, Cookie, ...). Returns the
  // server's answer: 101 on success (then messages can flow), the refusal otherwise.
  HttpReply connect(const Headers& headers);

  bool send_text(const std::string& text);
  bool send_binary(const std::string& bytes);
  bool ping();
  // Sends a close frame (no code) and waits for the server's answer.
  void close();

  Message read(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Reads until a text message arrives (binary messages are skipped).
  Message read_text(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Reads until the connection ends; returns every text message that came before.
  std::vector<std::string> read_until_closed(std::chrono::milliseconds limit,
                                             bool* closed = nullptr);

  // Call before `connect`: a small receive buffer, so that a client that stops reading soon
  // holds up the server's sends.
  void shrink_receive_buffer() { small_receive_buffer_ = true; }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  std::uint16_t port_;
  bool small_receive_buffer_ = false;
};

// The upgrade of a browser's next session. A session that has just ended holds the host's one
// session permit until its task has finished, after its close frame went out, so an upgrade in
// that moment is refused with 409: it is tried again, 20 ms apart, for up to `limit`. `client`
// becomes the client of the last upgrade, whose answer is returned.
HttpReply connect_next_session(std::unique_ptr<WsTestClient>& client, std::uint16_t port,
                               const Headers& headers,
                               std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace vantorine::testing
