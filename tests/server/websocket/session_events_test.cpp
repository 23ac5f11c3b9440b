/*
 * Drives WsSessionEvents on a strand of one io_context, pulling events through its awaitable
 * next(). Ticks that fell overdue come one by one, control frames counted before a data message
 * come ahead of it, and when a shutdown, a socket event and a tick are all ready, each of them
 * wins first place in some rounds.
 */
#include "server/websocket/ws_session_events.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>

namespace vantorine {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Takes events until `count` have come or nothing more is ready at once.
std::vector<WsSessionEvent> take(asio::io_context& io, WsSessionEvents& events, int count) {
  // The coroutine pulls up to count events; running the context for 200 ms means that a next()
  // with nothing ready ends the run with fewer events, and restart lets the same context run
  // again.
  std::vector<WsSessionEvent> taken;
  auto task = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < count; ++i) {
      taken.push_back(co_await events.next());
    }
  };
  asio::co_spawn(io, task(), asio::detached);
  io.run_for(200ms);
  io.restart();
  return taken;
}

TEST(WsSessionEvents, OverdueTicksComeOneAfterAnotherAndNoneEarly) {
  asio::io_context io;
  WsSessionEvents events(asio::make_strand(io));
  // Started 3.5 s in the past, the ticks are due at −3.5, −2.5, −1.5 and −0.5 s; the fifth, 0.5 s
  // ahead, falls outside the 200 ms run.
  events.start_ticks(std::chrono::steady_clock::now() - 3500ms);
  std::vector<WsSessionEvent> taken = take(io, events, 5);
  ASSERT_EQ(taken.size(), 4u);  // due at -3.5, -2.5, -1.5 and -0.5 s; the next in 0.5 s
  for (const WsSessionEvent& event : taken) {
    EXPECT_EQ(event.kind, WsSessionEvent::Kind::Tick);
  }
}

TEST(WsSessionEvents, ControlFramesReadBeforeTheDataMessageComeFirst) {
  asio::io_context io;
  WsSessionEvents events(asio::make_strand(io));
  // Two frames are counted before the data message arrives, and both must be delivered ahead of
  // it.
  events.add_control_frame();
  events.add_control_frame();
  events.push_data(SocketEvent{SocketEvent::Kind::Text, "{}"});
  std::vector<WsSessionEvent> taken = take(io, events, 4);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].socket.kind, SocketEvent::Kind::Control);
  EXPECT_EQ(taken[1].socket.kind, SocketEvent::Kind::Control);
  EXPECT_EQ(taken[2].socket.kind, SocketEvent::Kind::Text);
  EXPECT_EQ(taken[2].socket.text, "{}");
}

TEST(WsSessionEvents, EverySourceGetsItsTurnWhenAllAreReady) {
  int shutdown_first = 0;
  int socket_first = 0;
  // Each round uses a fresh context with all three sources ready at once (a tick started now is
  // due at once); over 60 rounds, each source must come first at least once.
  for (int round = 0; round < 60; ++round) {
    asio::io_context io;
    WsSessionEvents events(asio::make_strand(io));
    events.start_ticks(std::chrono::steady_clock::now());
    events.raise_shutdown();
    events.add_control_frame();
    std::vector<WsSessionEvent> taken = take(io, events, 1);
    ASSERT_EQ(taken.size(), 1u);
    shutdown_first += taken[0].kind == WsSessionEvent::Kind::Shutdown;
    socket_first += taken[0].kind == WsSessionEvent::Kind::Socket;
  }
  EXPECT_GT(shutdown_first, 0);
  EXPECT_GT(socket_first, 0);
  EXPECT_GT(60 - shutdown_first - socket_first, 0);
}

}  // namespace
}  // namespace vantorine
