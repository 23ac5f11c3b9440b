#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/client_message.h"
#include "server/session_context.h"
#include "server/session_state.h"

namespace vantorine {

// The handlers that the session loop hands a message to once it passed the reader, its checks,
// the rate windows and the login check. Each one either lets the session go on or ends it,
// normally or with a text. Every send goes through the session's WebSocket under its 3-second
// deadline; a failed send ends the session normally.

// Media (frame request, picture format change, status and clock reply). The frame request runs
// on the session's picture lane (picture_lane.h), beside the loop.
boost::asio::awaitable<SessionStep> handle_frame(SessionContext& context,
                                                 const ClientMessage::Frame& message);
boost::asio::awaitable<SessionStep> handle_stream(SessionContext& context,
                                                  const ClientMessage::Stream& message);
boost::asio::awaitable<SessionStep> handle_ping(SessionContext& context,
                                                const ClientMessage::Ping& message);

// Control protocol and the video lease.
boost::asio::awaitable<SessionStep> handle_video_ready(SessionContext& context,
                                                       const ClientMessage::VideoReady& message);
boost::asio::awaitable<SessionStep> handle_control(SessionContext& context,
                                                   const ClientMessage::Control& message);
boost::asio::awaitable<SessionStep> handle_release(SessionContext& context,
                                                   const ClientMessage::Release& message);
// Run on every tick of the session loop, after the login and silence checks: ends a video
// lease that was not renewed in time.
boost::asio::awaitable<SessionStep> check_video_lease(SessionContext& context);

// The five input kinds: refused with "input_error" while control is off, else forwarded.
boost::asio::awaitable<SessionStep> handle_input(SessionContext& context,
                                                 const ClientMessage& message);

// Sends one text message; a failed or late send ends the session normally.
boost::asio::awaitable<SessionStep> send_or_end(SessionContext& context, std::string message);

}  // namespace vantorine
