// The control kinds of the session loop and the video lease of its tick.
#include "server/backend_call.h"
#include "server/session_handlers.h"

namespace vantorine {
namespace asio = boost::asio;

// NOT YET: the control protocol (generations, the no-picture refusal, the backend's answer)
// plugs in here; until then a control request is dropped without a reply and control stays off.
asio::awaitable<SessionStep> handle_control(SessionContext&, const ClientMessage::Control&) {
  co_return SessionStep::carry_on();
}

// NOT YET: the lease renewal plugs in here with the control protocol; until then "video_ready"
// changes nothing (it is never answered in any case).
asio::awaitable<SessionStep> handle_video_ready(SessionContext&, const ClientMessage::VideoReady&) {
  co_return SessionStep::carry_on();
}

// NOT YET: with no lease ever armed there is nothing to expire.
asio::awaitable<SessionStep> check_video_lease(SessionContext&) {
  co_return SessionStep::carry_on();
}

asio::awaitable<SessionStep> handle_release(SessionContext& context,
                                            const ClientMessage::Release&) {
  // The backend lets go of every key and button it holds down; the browser gets no reply, and
  // control and the lease stay as they are.
  Result<JsonDocument> released =
      co_await backend_request(context.runtime, context.state, R"({"type":"release"})");
  if (!released) {
    co_return SessionStep::fail(released.error_text());
  }
  co_return SessionStep::carry_on();
}

}  // namespace vantorine
