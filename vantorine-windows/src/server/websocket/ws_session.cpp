#include "server/websocket/ws_session.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstdlib>

#include "platform/crypto.h"
#include "platform/diagnostics.h"
#include "server/http/http_guard.h"
#include "server/runtime/server_runtime.h"
#include "server/server_state.h"
#include "server/websocket/server_messages.h"
#include "server/websocket/ws_session_loop.h"
#include "server/websocket/ws_session_socket.h"

namespace vantorine {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

HttpResponse plain_refusal(const HttpRequest& request, http::status status, std::string_view text) {
  HttpResponse response(status, request.version());
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::string(text);
  response.prepare_payload();
  return response;
}

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower;
}

// Runs `end_ws_session` once however the task leaves the session: by returning, or by being
// destroyed while the loop waits (the runtime goes away during a stop).
class EndGuard {
 public:
  explicit EndGuard(ServerState& state) : state_(&state) {}
  EndGuard(const EndGuard&) = delete;
  EndGuard& operator=(const EndGuard&) = delete;
  ~EndGuard() {
    if (state_ != nullptr) {
      end_ws_session(*state_);
    }
  }
  void disarm() { state_ = nullptr; }

 private:
  ServerState* state_;
};

// Feeds the server's stop into the session's event channel, until `done` is cancelled at the
// end of the session. (Racing the watch against a timer is safe: neither is a stream operation.)
asio::awaitable<void> watch_shutdown(std::shared_ptr<ServerState> state,
                                     std::shared_ptr<WsSessionSocket> socket,
                                     std::shared_ptr<asio::steady_timer> done) {
  using namespace asio::experimental::awaitable_operators;
  co_await (state->shutdown->wait() || done->async_wait(asio::as_tuple(asio::use_awaitable)));
  if (state->shutdown->raised()) {
    socket->events().raise_shutdown();
  }
}

}  // namespace

std::optional<HttpResponse> check_ws_handshake(const HttpRequest& request) {
  if (request.method() != http::verb::get) {
    return plain_refusal(request, http::status::method_not_allowed, "Request method must be `GET`");
  }
  const auto connection = request.find(http::field::connection);
  if (connection == request.end() ||
      lower_ascii(connection->value()).find("upgrade") == std::string::npos) {
    return plain_refusal(request, http::status::bad_request,
                         "Connection header did not include 'upgrade'");
  }
  const auto upgrade = request.find(http::field::upgrade);
  if (upgrade == request.end() || !boost::iequals(upgrade->value(), "websocket")) {
    return plain_refusal(request, http::status::bad_request,
                         "`Upgrade` header did not include 'websocket'");
  }
  if (request.find(http::field::sec_websocket_key) == request.end()) {
    return plain_refusal(request, http::status::bad_request, "`Sec-WebSocket-Key` header missing");
  }
  const auto version = request.find(http::field::sec_websocket_version);
  if (version == request.end() || version->value() != "13") {
    return plain_refusal(request, http::status::bad_request,
                         "`Sec-WebSocket-Version` header did not include '13'");
  }
  if (request.version() != 11) {
    return plain_refusal(
        request, http::status::upgrade_required,
        "WebSocket request couldn't be upgraded since no upgrade state was present");
  }
  return std::nullopt;
}

std::string normalised_upgrade_request(const HttpRequest& request) {
  std::string text = "GET / HTTP/1.1\r\nHost: ";
  text += request[http::field::host];
  text += "\r\nConnection: upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n";
  // Only the accept value depends on the key, and that is answered by the session itself.
  text += "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  return text;
}

std::string websocket_accept(const HttpRequest& request) {
  constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string keyed(request[http::field::sec_websocket_key]);
  keyed += kGuid;
  // SHA-1 fails only without memory.
  const std::optional<platform::Sha1Digest> digest = platform::sha1_of(keyed);
  if (!digest) std::abort();
  return platform::base64_encode(*digest);
}

void end_ws_session(ServerState& state) {
  std::string failure;
  try {
    Result<std::vector<std::uint8_t>> reply =
        state.backend->handle_desktop_request(R"({"type":"end"})");
    if (!reply) {
      failure = reply.error_text();
    }
  } catch (...) {
    failure = "桌面后台异常";
  }
  if (!failure.empty()) {
    const std::string line = "Corvane cleanup: " + failure;
    if (state.error_line) {
      state.error_line(line);
    } else {
      platform::write_diagnostic_line(line);
    }
  }
  state.busy.exchange(false);
}

asio::awaitable<void> run_ws_session(ServerRuntime& runtime, beast::tcp_stream connection,
                                     std::string handshake, std::string accept,
                                     std::shared_ptr<ServerState> state, std::string token,
                                     PermitPool::Permit permit) {
  const asio::any_io_executor strand = co_await asio::this_coro::executor;
  std::shared_ptr<WsSessionSocket> socket;
  {
    WebSocketStream stream(std::move(connection));
    WsSessionSocket::configure(stream);
    // Beast takes the handshake but its answer is dropped (it would name Beast in a "Server"
    // header); the 101 that goes out is built here.
    stream.next_layer().mute(true);
    auto [error] =
        co_await stream.async_accept(asio::buffer(handshake), asio::as_tuple(asio::use_awaitable));
    stream.next_layer().mute(false);
    if (error) {
      co_return;
    }
    http::response<http::empty_body> switching(http::status::switching_protocols, 11);
    switching.set(http::field::upgrade, "websocket");
    switching.set(http::field::connection, "upgrade");
    switching.set(http::field::sec_websocket_accept, accept);
    add_security_headers(switching.base());
    auto [write_error, written] = co_await http::async_write(
        stream.next_layer().next_layer(), switching, asio::as_tuple(asio::use_awaitable));
    if (write_error) {
      co_return;
    }
    socket = std::make_shared<WsSessionSocket>(std::move(stream));
  }

  // A session upgraded while the server is already stopping is dropped without a word.
  if (state->shutdown->raised()) {
    socket->drop();
    co_return;
  }
  state->busy.exchange(true);
  EndGuard end_guard(*state);

  auto watching = std::make_shared<asio::steady_timer>(strand);
  watching->expires_at(asio::steady_timer::time_point::max());
  asio::co_spawn(strand, watch_shutdown(state, socket, watching), asio::detached);

  Status outcome = co_await session_loop(runtime, socket, state, token);

  end_guard.disarm();
  end_ws_session(*state);
  if (!outcome && socket->usable()) {
    // The backend's "end" has run before the browser reads why the session ended.
    const std::string reply = error_message(outcome.error_text());
    (void)co_await socket->send_text(reply);
  }
  co_await socket->close();
  watching->cancel();

  // Released in this order; the permit last, so that a new session starts only after this one
  // has ended completely.
  token.clear();
  state.reset();
  socket.reset();
  permit.release();
}

}  // namespace vantorine
