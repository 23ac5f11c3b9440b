// The control request, the video lease ("video_ready" and the tick's lease check) of a session.
#include <chrono>

#include "server/runtime/co_return_awaited.h"
#include "server/server_state.h"
#include "server/websocket/backend_call.h"
#include "server/websocket/backend_status.h"
#include "server/websocket/server_messages.h"
#include "server/websocket/ws_session_handlers.h"

namespace vantorine {
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// The browser must confirm the current generation at least this often while it holds control.
constexpr auto kVideoLease = 3s;

asio::awaitable<Result<JsonDocument>> switch_backend_control(WsSessionContext& context,
                                                             bool enabled) {
  VANTORINE_CO_RETURN_AWAITED(backend_request(
      context.runtime, context.state,
      enabled ? R"({"type":"control","enabled":true})" : R"({"type":"control","enabled":false})"));
}

}  // namespace

asio::awaitable<WsSessionStep> handle_control(WsSessionContext& context,
                                              const ClientMessage::Control& message) {
  WsSessionState& session = context.session;
  ControlReply reply;
  reply.current_generation = session.video_generation;
  reply.request_id = message.request_id;
  reply.generation = message.generation;

  // A request that switches control off always reaches the backend, whatever it names.
  if (message.enabled) {
    const bool video_mode = session.picture_format == VideoFormat::HevcFmp4;
    if (message.generation && (!video_mode || *message.generation != session.video_generation)) {
      reply.refusal =
          ControlReply::Refusal{"视频代次已变化，等待新画面", "video-generation-stale", true};
      VANTORINE_CO_RETURN_AWAITED(send_or_end(context, control_reply_message(reply)));
    }
    if (!session.lease_armed) {
      reply.refusal = ControlReply::Refusal{"请先等待第一帧画面", "video-not-ready", true};
      VANTORINE_CO_RETURN_AWAITED(send_or_end(context, control_reply_message(reply)));
    }
  }

  Result<JsonDocument> switched = co_await switch_backend_control(context, message.enabled);
  if (switched) {
    session.control_on = message.enabled;
    reply.enabled = message.enabled;
    VANTORINE_CO_RETURN_AWAITED(send_or_end(context, control_reply_message(reply)));
  }
  session.control_on = false;
  Result<JsonDocument> off = co_await switch_backend_control(context, false);
  if (!off) co_return WsSessionStep::fail(off.error_text());
  reply.refusal = ControlReply::Refusal{switched.error_text(), "native-control-denied", false};
  VANTORINE_CO_RETURN_AWAITED(send_or_end(context, control_reply_message(reply)));
}

asio::awaitable<WsSessionStep> handle_video_ready(WsSessionContext& context,
                                                  const ClientMessage::VideoReady& message) {
  WsSessionState& session = context.session;
  const auto confirms_current = [&session, &message] {
    return session.picture_format == VideoFormat::HevcFmp4 && session.video_initialised &&
           message.generation == session.video_generation;
  };
  if (!confirms_current()) {
    co_return WsSessionStep::carry_on();
  }
  Result<JsonDocument> status =
      co_await backend_request(context.runtime, context.state, R"({"type":"status"})");
  if (!status) co_return WsSessionStep::fail(status.error_text());
  // A video packet answered meanwhile (the picture lane runs beside the loop) may have opened a
  // new generation or given the current one up: the confirmation then counts for nothing, as it
  // would have had it been read after that packet.
  if (!confirms_current()) {
    co_return WsSessionStep::carry_on();
  }
  // A status that is not ready leaves an armed lease armed with its old renewal time.
  if (status_ready_and_capturing(status->root())) {
    session.lease_armed = true;
    session.lease_renewed_at = context.state->clock->now();
  }
  co_return WsSessionStep::carry_on();
}

asio::awaitable<WsSessionStep> check_video_lease(WsSessionContext& context) {
  WsSessionState& session = context.session;
  if (session.picture_format != VideoFormat::HevcFmp4 || !session.lease_armed) {
    co_return WsSessionStep::carry_on();
  }
  // 3.000 s after the renewal still counts as valid.
  if (session.lease_renewed_at &&
      context.state->clock->now() - *session.lease_renewed_at <= kVideoLease) {
    co_return WsSessionStep::carry_on();
  }
  // Expires whether or not control was on, and once only until the lease is armed again.
  session.control_on = false;
  session.lease_armed = false;
  Result<JsonDocument> off = co_await switch_backend_control(context, false);
  if (!off) co_return WsSessionStep::fail(off.error_text());
  VANTORINE_CO_RETURN_AWAITED(send_or_end(context, control_lease_expired_message()));
}

}  // namespace vantorine
