#include "server/session_loop.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <variant>

#include <boost/asio/steady_timer.hpp>

#include "server/backend_call.h"
#include "server/client_message.h"
#include "server/picture_lane.h"
#include "server/server_messages.h"
#include "server/server_state.h"
#include "server/session_checks.h"
#include "server/session_handlers.h"
#include "server/session_identity.h"
#include "server/session_windows.h"

namespace vantorine {
namespace asio = boost::asio;

namespace {

// The silence rule and the rate windows read the server state's clock, so that tests move it.
platform::MonoTime now(const ServerState& state) {
  return state.clock->now();
}

asio::awaitable<SessionStep> on_tick(SessionContext& context) {
  if (!session_valid(*context.state, context.token)) {
    co_return SessionStep::fail("会话已退出或过期，请重新登录");
  }
  if (browser_silent(context.session.last_receive_at, context.session.busy_since_receive,
                     now(*context.state))) {
    co_return SessionStep::fail("连接超时，已释放鼠标键盘");
  }
  SessionStep step = co_await check_video_lease(context);
  co_return step;
}

asio::awaitable<SessionStep> dispatch(SessionContext& context, const ClientMessage& message) {
  if (is_input_message(message)) {
    SessionStep step = co_await handle_input(context, message);
    co_return step;
  }
  const ClientMessage::Kind& kind = message.kind;
  PictureLane& pictures = context.pictures;
  if (std::holds_alternative<ClientMessage::Frame>(kind)) {
    // Answered by the picture lane; the loop reads on meanwhile.
    co_await pictures.wait_for_room();
    if (pictures.ended()) co_return pictures.outcome();
    pictures.add_request();
    co_return SessionStep::carry_on();
  }
  // A format change and a control request depend on what the pending frame requests change
  // (format, generation, lease), so they wait until those have been answered.
  if (std::holds_alternative<ClientMessage::Stream>(kind) ||
      std::holds_alternative<ClientMessage::Control>(kind)) {
    co_await pictures.wait_until_idle();
    if (pictures.ended()) co_return pictures.outcome();
  }
  if (const auto* stream = std::get_if<ClientMessage::Stream>(&kind)) {
    SessionStep step = co_await handle_stream(context, *stream);
    co_return step;
  }
  if (const auto* ready = std::get_if<ClientMessage::VideoReady>(&kind)) {
    SessionStep step = co_await handle_video_ready(context, *ready);
    co_return step;
  }
  if (const auto* ping = std::get_if<ClientMessage::Ping>(&kind)) {
    SessionStep step = co_await handle_ping(context, *ping);
    co_return step;
  }
  if (const auto* control = std::get_if<ClientMessage::Control>(&kind)) {
    SessionStep step = co_await handle_control(context, *control);
    co_return step;
  }
  SessionStep step = co_await handle_release(context, std::get<ClientMessage::Release>(kind));
  co_return step;
}

asio::awaitable<SessionStep> on_socket_event(SessionContext& context, const SocketEvent& event) {
  if (event.kind == SocketEvent::Kind::Ended) {
    co_return SessionStep::end();
  }
  const platform::MonoTime received = now(*context.state);
  context.session.last_receive_at = received;
  context.session.busy_since_receive = {};
  if (auto ending = count_received_message(context.session.windows, received)) {
    co_return SessionStep::fail(std::string(*ending));
  }
  switch (event.kind) {
    case SocketEvent::Kind::Close:
      co_return SessionStep::end();
    case SocketEvent::Kind::Control:
      co_return SessionStep::carry_on();
    case SocketEvent::Kind::Binary:
      co_return SessionStep::fail("客户端只能发送 JSON 控制消息");
    default:
      break;
  }
  std::optional<ClientMessage> message = parse_client_message(event.text);
  if (!message) {
    co_return SessionStep::fail("控制消息无效");
  }
  if (auto ending = check_client_message(*message)) {
    co_return SessionStep::fail(std::string(*ending));
  }
  const MessageGroup group = is_input_message(*message) ? MessageGroup::Input : MessageGroup::Media;
  if (auto ending = count_accepted_message(context.session.windows, group)) {
    co_return SessionStep::fail(std::string(*ending));
  }
  if (!session_valid(*context.state, context.token)) {
    co_return SessionStep::fail("会话已失效");
  }
  SessionStep step = co_await dispatch(context, *message);
  co_return step;
}

// The main loop, until an event or a handler ends the session.
asio::awaitable<SessionStep> run_events(SessionContext& context) {
  SessionEvents& events = context.socket.events();
  SessionState& session = context.session;
  for (;;) {
    SessionEvent event = co_await events.next();
    const platform::MonoTime handling_started = now(*context.state);
    SessionStep step = SessionStep::end();
    switch (event.kind) {
      case SessionEvent::Kind::Shutdown:
        co_return SessionStep::end();
      case SessionEvent::Kind::PictureEnded:
        co_return context.pictures.outcome();
      case SessionEvent::Kind::Tick:
        step = co_await on_tick(context);
        break;
      case SessionEvent::Kind::Socket:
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
asio::awaitable<SessionStep> run_session(ServerRuntime& runtime, SessionSocket& socket,
                                         const std::shared_ptr<ServerState>& state,
                                         const std::string& token, SessionState& session) {
  PictureLane pictures(socket.executor(), socket.events());
  SessionContext context{runtime, socket, state, token, session, pictures};
  pictures.start(context);
  SessionStep ending = co_await run_events(context);
  // The lane uses the session's state and the socket: it has finished before either goes.
  pictures.stop();
  co_await pictures.wait_finished();
  if (pictures.fault()) std::rethrow_exception(pictures.fault());
  co_return ending;
}

}  // namespace

asio::awaitable<Status> session_loop(ServerRuntime& runtime,
                                     const std::shared_ptr<SessionSocket>& socket,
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

  SessionState session(now(*state));
  // The ticks are the loop's wake-ups on its timer, so they count on the timer's own clock; the
  // rules they check read the state's clock.
  socket->events().start_ticks(asio::steady_timer::clock_type::now());
  socket->start_reader();
  const SessionStep ending = co_await run_session(runtime, *socket, state, token, session);
  if (ending.kind() == SessionStep::Kind::Fail) {
    co_return make_error(ending.text());
  }
  co_return Status{};
}

}  // namespace vantorine
