#include "server/websocket/ws_session_loop.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <variant>

#include <boost/asio/steady_timer.hpp>

#include "server/login/session_identity.h"
#include "server/runtime/co_return_awaited.h"
#include "server/server_state.h"
#include "server/websocket/backend_call.h"
#include "server/websocket/client_message.h"
#include "server/websocket/client_message_checks.h"
#include "server/websocket/message_windows.h"
#include "server/websocket/picture_lane.h"
#include "server/websocket/server_messages.h"
#include "server/websocket/ws_session_handlers.h"

namespace vantorine {
namespace asio = boost::asio;

namespace {

// The silence rule and the rate windows read the server state's clock, so that tests move it.
platform::MonoTime now(const ServerState& state) {
  return state.clock->now();
}

asio::awaitable<WsSessionStep> on_tick(WsSessionContext& context) {
  if (!session_valid(*context.state, context.token)) {
    co_return WsSessionStep::fail("会话已退出或过期，请重新登录");
  }
  if (browser_silent(context.session.last_receive_at, context.session.busy_since_receive,
                     now(*context.state))) {
    co_return WsSessionStep::fail("连接超时，已释放鼠标键盘");
  }
  VANTORINE_CO_RETURN_AWAITED(check_video_lease(context));
}

asio::awaitable<WsSessionStep> dispatch(WsSessionContext& context, const ClientMessage& message) {
  if (is_input_message(message)) {
    VANTORINE_CO_RETURN_AWAITED(handle_input(context, message));
  }
  const ClientMessage::Kind& kind = message.kind;
  PictureLane& pictures = context.pictures;
  if (std::holds_alternative<ClientMessage::Frame>(kind)) {
    // Answered by the picture lane; the loop reads on meanwhile.
    co_await pictures.wait_for_room();
    if (pictures.ended()) co_return pictures.outcome();
    pictures.add_request();
    co_return WsSessionStep::carry_on();
  }
  // A format change and a control request depend on what the pending frame requests change
  // (format, generation, lease), so they wait until those have been answered.
  if (std::holds_alternative<ClientMessage::Stream>(kind) ||
      std::holds_alternative<ClientMessage::Control>(kind)) {
    co_await pictures.wait_until_idle();
    if (pictures.ended()) co_return pictures.outcome();
  }
  if (const auto* stream = std::get_if<ClientMessage::Stream>(&kind)) {
    VANTORINE_CO_RETURN_AWAITED(handle_stream(context, *stream));
  }
  if (const auto* ready = std::get_if<ClientMessage::VideoReady>(&kind)) {
    VANTORINE_CO_RETURN_AWAITED(handle_video_ready(context, *ready));
  }
  if (const auto* ping = std::get_if<ClientMessage::Ping>(&kind)) {
    VANTORINE_CO_RETURN_AWAITED(handle_ping(context, *ping));
  }
  if (const auto* control = std::get_if<ClientMessage::Control>(&kind)) {
    VANTORINE_CO_RETURN_AWAITED(handle_control(context, *control));
  }
  VANTORINE_CO_RETURN_AWAITED(handle_release(context, std::get<ClientMessage::Release>(kind)));
}

asio::awaitable<WsSessionStep> on_socket_event(WsSessionContext& context,
                                               const SocketEvent& event) {
  if (event.kind == SocketEvent::Kind::Ended) {
    co_return WsSessionStep::end();
  }
  const platform::MonoTime received = now(*context.state);
  context.session.last_receive_at = received;
  context.session.busy_since_receive = {};
  if (auto ending = count_received_message(context.session.windows, received)) {
    co_return WsSessionStep::fail(std::string(*ending));
  }
  switch (event.kind) {
    case SocketEvent::Kind::Close:
      co_return WsSessionStep::end();
    case SocketEvent::Kind::Control:
      co_return WsSessionStep::carry_on();
    case SocketEvent::Kind::Binary:
      co_return WsSessionStep::fail("客户端只能发送 JSON 控制消息");
    default:
      break;
  }
  std::optional<ClientMessage> message = parse_client_message(event.text);
  if (!message) {
    co_return WsSessionStep::fail("控制消息无效");
  }
  if (auto ending = check_client_message(*message)) {
    co_return WsSessionStep::fail(std::string(*ending));
  }
  const MessageGroup group = is_input_message(*message) ? MessageGroup::Input : MessageGroup::Media;
  if (auto ending = count_accepted_message(context.session.windows, group)) {
    co_return WsSessionStep::fail(std::string(*ending));
  }
  if (!session_valid(*context.state, context.token)) {
    co_return WsSessionStep::fail("会话已失效");
  }
  VANTORINE_CO_RETURN_AWAITED(dispatch(context, *message));
}

// The main loop, until an event or a handler ends the session.
asio::awaitable<WsSessionStep> run_events(WsSessionContext& context) {
  WsSessionEvents& events = context.socket.events();
  WsSessionState& session = context.session;
  for (;;) {
    WsSessionEvent event = co_await events.next();
    const platform::MonoTime handling_started = now(*context.state);
    WsSessionStep step = WsSessionStep::end();
    switch (event.kind) {
      case WsSessionEvent::Kind::Shutdown:
        co_return WsSessionStep::end();
      case WsSessionEvent::Kind::PictureEnded:
        co_return context.pictures.outcome();
      case WsSessionEvent::Kind::Tick:
        step = co_await on_tick(context);
        break;
      case WsSessionEvent::Kind::Socket:
        step = co_await on_socket_event(context, event.socket);
        break;
    }
    if (!step.goes_on()) {
      co_return step;
    }
    // The loop read nothing while it handled the event; that time is not silence.
    session.busy_since_receive +=
        now(*context.state) - std::max(handling_started, session.last_receive_at);
  }
}

// The loop with the picture lane beside it.
asio::awaitable<WsSessionStep> run_session(ServerRuntime& runtime, WsSessionSocket& socket,
                                           const std::shared_ptr<ServerState>& state,
                                           const std::string& token, WsSessionState& session) {
  PictureLane pictures(socket.executor(), socket.events());
  WsSessionContext context{runtime, socket, state, token, session, pictures};
  pictures.start(context);
  WsSessionStep ending = co_await run_events(context);
  // The lane uses the session's state and the socket: it has finished before either goes.
  pictures.stop();
  co_await pictures.wait_finished();
  if (pictures.fault()) std::rethrow_exception(pictures.fault());
  co_return ending;
}

}  // namespace

// GCC reports Boost.Asio's coroutine frame as freed by a mismatched operator delete at this
// coroutine's end, which is false (GCC bug 109224); the report lands here, not in Boost's header,
// so it is switched off for this one coroutine.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Status> session_loop(ServerRuntime& runtime,
                                     const std::shared_ptr<WsSessionSocket>& socket,
                                     const std::shared_ptr<ServerState>& state,
                                     const std::string& token) {
  // Start. Nothing is watched yet: a closed socket or a stop shows only when a call or send
  // fails.
  Result<JsonDocument> begun = co_await backend_request(runtime, state, R"({"type":"begin"})");
  if (!begun) {
    co_return begun.error();
  }
  Result<JsonDocument> start_status =
      co_await backend_request(runtime, state, R"({"type":"status"})");
  if (!start_status) {
    co_return start_status.error();
  }
  const std::vector<std::string> formats = state->backend->supported_formats();
  std::string identity;
  JsonWriter identity_writer(identity);
  write_session_identity(identity_writer, session_identity(state->host_instance, token));
  const std::string hello = hello_message(start_status->root(), formats, identity);
  const bool greeted = co_await socket->send_text(hello);
  if (!greeted) {
    co_return Status{};
  }

  WsSessionState session(now(*state));
  // The ticks are the loop's wake-ups on its timer, so they count on the timer's own clock; the
  // rules they check read the state's clock.
  socket->events().start_ticks(asio::steady_timer::clock_type::now());
  socket->start_reader();
  const WsSessionStep ending = co_await run_session(runtime, *socket, state, token, session);
  if (ending.kind() == WsSessionStep::Kind::Fail) {
    co_return make_error(ending.text());
  }
  co_return Status{};
}
#pragma GCC diagnostic pop

}  // namespace vantorine
