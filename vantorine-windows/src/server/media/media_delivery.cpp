// The frame request (pictures and video packets) and the picture format change of a session.
#include <algorithm>
#include <chrono>
#include <span>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/diagnostics.h"
#include "server/media/video_message.h"
#include "server/media/video_packet_acceptance.h"
#include "server/runtime/co_return_awaited.h"
#include "server/server_state.h"
#include "server/websocket/backend_call.h"
#include "server/websocket/backend_status.h"
#include "server/websocket/picture_lane.h"
#include "server/websocket/server_messages.h"
#include "server/websocket/ws_session_handlers.h"

namespace vantorine {
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kPictureFloor = 50ms;
constexpr auto kVideoGap = 4ms;
// How long a packet request waits for an empty queue to fill before the browser is told to ask
// again: eight looks, 2 ms apart, about half a frame at 30 frames a second.
constexpr int kEmptyQueueRetries = 8;
constexpr auto kEmptyQueueRetryGap = 2ms;
constexpr std::size_t kLargestPicture = 16'777'216;
constexpr std::uint32_t kLastGeneration = 4'294'967'295;
constexpr auto kFormatWindow = 10s;
constexpr std::uint32_t kSwitchesPerWindow = 4;

double milliseconds_between(platform::MonoTime from, platform::MonoTime to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void add_saturating(std::uint64_t& counter) {
  if (counter != UINT64_MAX) ++counter;
}

// Waits out the rest of `gap` since `since`, on the picture lane's pacing timer: the end of the
// session cuts the wait short (the caller checks `session_ending`). With `watch_shutdown`, a
// stop raised meanwhile ends it early too; the caller checks `raised()`.
asio::awaitable<void> wait_gap(WsSessionContext& context, platform::MonoTime since,
                               std::chrono::nanoseconds gap, bool watch_shutdown) {
  const auto elapsed = context.state->clock->now() - since;
  if (elapsed >= gap || context.pictures.stopping()) co_return;
  asio::steady_timer& timer = context.pictures.pacing_timer();
  timer.expires_after(gap - elapsed);
  if (watch_shutdown && context.state->shutdown) {
    using namespace asio::experimental::awaitable_operators;
    co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
              context.state->shutdown->wait());
  } else {
    auto [cut_short] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)cut_short;
  }
}

bool stopping(const WsSessionContext& context) {
  return context.state->shutdown && context.state->shutdown->raised();
}

// The session has ended for another reason while this request waited for its pacing: no
// backend call starts any more.
bool session_ending(const WsSessionContext& context) {
  return context.pictures.stopping();
}

// The backend switches control off; the browser is told without a reason.
asio::awaitable<WsSessionStep> withdraw_control(WsSessionContext& context) {
  context.session.control_on = false;
  Result<JsonDocument> off = co_await backend_request(context.runtime, context.state,
                                                      R"({"type":"control","enabled":false})");
  if (!off) co_return WsSessionStep::fail(off.error_text());
  VANTORINE_CO_RETURN_AWAITED(send_or_end(context, control_off_message()));
}

asio::awaitable<WsSessionStep> picture_request(WsSessionContext& context) {
  WsSessionState& session = context.session;
  const std::chrono::nanoseconds gap =
      std::max<std::chrono::nanoseconds>(kPictureFloor, context.state->frame_interval);
  co_await wait_gap(context, session.last_frame_request_at, gap, true);
  if (stopping(context) || session_ending(context)) co_return WsSessionStep::end();
  session.last_frame_request_at = context.state->clock->now();

  auto picture =
      co_await call_desktop_backend(context.runtime, context.state, R"({"type":"frame"})");
  if (!picture) co_return WsSessionStep::fail(picture.error_text());
  if (stopping(context) || !session_valid(*context.state, context.token)) {
    co_return WsSessionStep::end();
  }
  if (picture->size() > kLargestPicture) co_return WsSessionStep::fail("画面数据过大");

  if (!picture->empty()) {
    const bool sent = co_await context.socket.send_binary(*picture);
    if (!sent) co_return WsSessionStep::end();
    session.lease_armed = true;
    co_return WsSessionStep::carry_on();
  }

  session.lease_armed = false;
  if (session.control_on) {
    WsSessionStep withdrawn = co_await withdraw_control(context);
    if (!withdrawn.goes_on()) co_return withdrawn;
  }
  Result<JsonDocument> status =
      co_await backend_request(context.runtime, context.state, R"({"type":"status"})");
  if (!status) co_return WsSessionStep::fail(status.error_text());
  VANTORINE_CO_RETURN_AWAITED(send_or_end(context, waiting_message(status->root())));
}

// No packet to show: tell the browser to ask again, and when the screen is not ready, start the
// generation over (the lease and control go with it).
asio::awaitable<WsSessionStep> video_wait(WsSessionContext& context) {
  WsSessionState& session = context.session;
  Result<JsonDocument> status =
      co_await backend_request(context.runtime, context.state, R"({"type":"status"})");
  if (!status) co_return WsSessionStep::fail(status.error_text());
  if (!status_ready_and_capturing(status->root())) {
    session.lease_armed = false;
    session.video_initialised = false;
    session.lease_renewed_at.reset();
    // Packets of the interrupted generation are skipped until a reset packet starts a new one,
    // so that a brief capture restart does not end the session.
    session.skip_until_reset = true;
    if (session.control_on) {
      WsSessionStep withdrawn = co_await withdraw_control(context);
      if (!withdrawn.goes_on()) co_return withdrawn;
    }
  }
  VANTORINE_CO_RETURN_AWAITED(send_or_end(context, video_wait_message(status->root())));
}

asio::awaitable<WsSessionStep> video_request(WsSessionContext& context) {
  WsSessionState& session = context.session;
  const platform::MonoTime arrived = context.state->clock->now();
  session.request_gap_ms = session.previous_video_request_at
                               ? milliseconds_between(*session.previous_video_request_at, arrived)
                               : 0.0;
  session.previous_video_request_at = arrived;

  co_await wait_gap(context, session.last_frame_request_at, kVideoGap, false);
  if (session_ending(context)) co_return WsSessionStep::end();
  const platform::MonoTime call_start = context.state->clock->now();
  session.last_frame_request_at = call_start;

  // With the queue empty the next packet is mostly a few milliseconds from done. Asking again
  // for a short while sends it as soon as it is there; a "video_wait" at once would leave it
  // queued until the page asks again after its own back-off.
  Result<std::vector<std::uint8_t>> packet = std::vector<std::uint8_t>{};
  for (int look = 0; look <= kEmptyQueueRetries; ++look) {
    if (look > 0) {
      co_await wait_gap(context, context.state->clock->now(), kEmptyQueueRetryGap, false);
      if (session_ending(context)) co_return WsSessionStep::end();
    }
    packet =
        co_await call_desktop_backend(context.runtime, context.state, R"({"type":"video_packet"})");
    if (!packet) co_return WsSessionStep::fail(packet.error_text());
    if (look == 0)
      session.backend_ms = milliseconds_between(call_start, context.state->clock->now());
    if (stopping(context) || !session_valid(*context.state, context.token)) {
      co_return WsSessionStep::end();
    }
    if (!packet->empty()) break;
  }

  if (packet->empty()) {
    add_saturating(session.empty_polls);
    VANTORINE_CO_RETURN_AWAITED(video_wait(context));
  }

  Result<AcceptedVideoPacket> accepted = parse_video_packet(*packet);
  if (!accepted) co_return WsSessionStep::fail(accepted.error_text());
  const VideoHeader& header = accepted->header;

  if (header.reset) {
    if (session.video_generation == kLastGeneration) {
      co_return WsSessionStep::fail("视频代次已耗尽，请重新连接");
    }
    ++session.video_generation;
    session.lease_renewed_at.reset();
    session.control_on = false;
    session.lease_armed = false;
    session.skip_until_reset = false;
    // The browser learns of it from the new generation in the "video" message.
    Result<JsonDocument> off = co_await backend_request(context.runtime, context.state,
                                                        R"({"type":"control","enabled":false})");
    if (!off) co_return WsSessionStep::fail(off.error_text());
  } else if (!session.video_initialised) {
    if (!session.skip_until_reset) co_return WsSessionStep::fail("HEVC 视频缺少初始化分片");
    // The rest of a generation the browser has given up on: not shown, not counted; the
    // browser is told to ask again.
    VANTORINE_CO_RETURN_AWAITED(video_wait(context));
  }

  const VideoMessage message = video_message(header, session, accepted->media.size());
  if (header.reset) {
    const std::string line = video_reset_line(session, message);
    if (context.state->error_line) {
      context.state->error_line(line);
    } else {
      platform::write_diagnostic_line(line);
    }
  }

  const platform::MonoTime send_start = context.state->clock->now();
  // One write turn for both, so that no message of the loop comes between the "video" message
  // and its payload. Awaited before the test, never inside it (runtime/co_return_awaited.h).
  const bool delivered =
      co_await context.socket.send_text_then_binary(message.text, accepted->media);
  if (!delivered) co_return WsSessionStep::end();
  session.last_send_ms = milliseconds_between(send_start, context.state->clock->now());
  add_saturating(session.packets_delivered);
  session.video_initialised = true;
  co_return WsSessionStep::carry_on();
}

}  // namespace

asio::awaitable<WsSessionStep> handle_frame(WsSessionContext& context,
                                            const ClientMessage::Frame&) {
  if (context.session.picture_format == VideoFormat::HevcFmp4) {
    VANTORINE_CO_RETURN_AWAITED(video_request(context));
  }
  VANTORINE_CO_RETURN_AWAITED(picture_request(context));
}

asio::awaitable<WsSessionStep> handle_stream(WsSessionContext& context,
                                             const ClientMessage::Stream& message) {
  WsSessionState& session = context.session;
  const platform::MonoTime now = context.state->clock->now();
  const auto window_age =
      std::chrono::duration_cast<std::chrono::seconds>(now - session.format_window_start);
  if (window_age < kFormatWindow) {
    ++session.format_switches;
    if (session.format_switches > kSwitchesPerWindow) {
      co_return WsSessionStep::fail("画面格式切换过快，请重新连接");
    }
  } else {
    session.format_window_start = now;
    session.format_switches = 1;
  }

  session.control_on = false;
  session.lease_armed = false;
  session.video_initialised = false;
  session.lease_renewed_at.reset();
  session.skip_until_reset = false;
  Result<JsonDocument> off = co_await backend_request(context.runtime, context.state,
                                                      R"({"type":"control","enabled":false})");
  if (!off) co_return WsSessionStep::fail(off.error_text());

  std::string request = R"({"format":")";
  request += video_format_text(message.format);
  request += R"(","type":"stream"})";
  Result<JsonDocument> streamed =
      co_await backend_request(context.runtime, context.state, std::move(request));
  if (!streamed) co_return WsSessionStep::fail(streamed.error_text());

  session.picture_format = message.format;
  VANTORINE_CO_RETURN_AWAITED(send_or_end(context, stream_message(message.format)));
}

}  // namespace vantorine
