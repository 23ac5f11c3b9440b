#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/websocket/client_message.h"
#include "server/websocket/ws_session_context.h"
#include "server/websocket/ws_session_state.h"

namespace vantorine {

// The handlers that the session loop hands a message to once it passed the reader, its checks,
// the rate windows and the login check. Each one either lets the session go on or ends it,
// normally or with a text. Every send goes through the session's WebSocket under its 3-second
// deadline; a failed send ends the session normally.

// Media (frame request, picture format change, status and clock reply). The frame request runs
// on the session's picture lane (picture_lane.h), beside the loop.
boost::asio::awaitable<WsSessionStep> handle_frame(WsSessionContext& context,
                                                   const ClientMessage::Frame& message);
boost::asio::awaitable<WsSessionStep> handle_stream(WsSessionContext& context,
                                                    const ClientMessage::Stream& message);
boost::asio::awaitable<WsSessionStep> handle_ping(WsSessionContext& context,
                                                  const ClientMessage::Ping& message);

// Control protocol and the video lease.
boost::asio::awaitable<WsSessionStep> handle_video_ready(WsSessionContext& context,
                                                         const ClientMessage::VideoReady& message);
boost::asio::awaitable<WsSessionStep> handle_control(WsSessionContext& context,
                                                     const ClientMessage::Control& message);
boost::asio::awaitable<WsSessionStep> handle_release(WsSessionContext& context,
                                                     const ClientMessage::Release& message);
// Run on every tick of the session loop, after the login and silence checks: ends a video
// lease that was not renewed in time.
boost::asio::awaitable<WsSessionStep> check_video_lease(WsSessionContext& context);

// The five input kinds: refused with "input_error" while control is off, else forwarded.
boost::asio::awaitable<WsSessionStep> handle_input(WsSessionContext& context,
                                                   const ClientMessage& message);

// Sends one text message; a failed or late send ends the session normally.
boost::asio::awaitable<WsSessionStep> send_or_end(WsSessionContext& context, std::string message);

}  // namespace vantorine
