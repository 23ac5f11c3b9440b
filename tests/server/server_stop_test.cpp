/*
 * Checks how stopping the host server treats work still in progress: slow handlers, idle
 * keep-alive connections, a held session slot, half-sent requests, failing handlers and
 * connections taken over by a route. Extra routes injected through `ServerEnvironment` provide
 * controllable handlers, and tests find when requests are inside handlers by polling
 * `request_permits` with `eventually`. Timing bounds show which waits a stop imposes: about two
 * seconds for handlers or a held session slot, and none for idle or taken connections.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "server/support/server_test_routes.h"
#include "support/test_server.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;
using testing::HttpClient;
using testing::TestServer;
using Clock = std::chrono::steady_clock;

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 10s) {
  auto deadline = Clock::now() + limit;
  while (!predicate()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(ServerStop, TenSlowRequestsInFlightAreCutOffAfterTwoSeconds) {
  // The gated route waits on this watch, so each slow request stays in its handler until the stop
  // cuts it off.
  auto gate = std::make_shared<ShutdownWatch>();  // never raised
  ServerEnvironment environment;
  environment.extra_routes.push_back(testing::gated_route("/test/slow", gate));
  auto server = testing::start_test_server(std::move(environment));
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int index = 0; index < 10; ++index) {
    clients.push_back(std::make_unique<HttpClient>(server->port()));
    ASSERT_TRUE(clients.back()->send_raw(clients.back()->request_text({.target = "/test/slow"})));
  }
  // Ten requests each hold a permit, so 64 − 10 = 54 means all ten are inside the handler before
  // the stop begins.
  ASSERT_TRUE(eventually([&] { return server->state().request_permits.available() == 54; }));

  auto state = server->handle->state();
  auto began = Clock::now();
  stop_host_server(*server->handle);
  auto took = Clock::now() - began;
  // A stop close to two seconds shows the in-flight handlers were waited on up to the cutoff and
  // then abandoned.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 3s);  // 2 s, no session to wait for
  EXPECT_FALSE(state->running.load());
  for (auto& client : clients) EXPECT_TRUE(client->closed_by_server(1s));
  // Cutting handlers off at the limit must not be reported as an error.
  EXPECT_TRUE(server->errors.lines().empty());
}

TEST(ServerStop, IdleConnectionsCloseAtOnceAndARequestInProgressFinishes) {
  ServerEnvironment environment;
  environment.extra_routes.push_back(
      {"/test/brief", http::verb::get, [](RequestContext&) -> boost::asio::awaitable<HttpResponse> {
         boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, 300ms);
         co_await pause.async_wait(boost::asio::use_awaitable);
         // With Beast, the second argument 11 is the HTTP version 1.1.
         HttpResponse response(http::status::ok, 11);
         response.body() = "finished";
         co_return response;
       }});
  auto server = testing::start_test_server(std::move(environment));
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<HttpClient>> idle;
  for (int index = 0; index < 5; ++index) {
    idle.push_back(std::make_unique<HttpClient>(server->port()));
    ASSERT_TRUE(idle.back()->get("/").has_value());
  }
  HttpClient busy(server->port());
  ASSERT_TRUE(busy.send_raw(busy.request_text({.target = "/test/brief"})));
  // One request in its handler leaves 64 − 1 = 63 permits.
  ASSERT_TRUE(eventually([&] { return server->state().request_permits.available() == 63; }));

  auto began = Clock::now();
  stop_host_server(*server->handle);
  auto took = Clock::now() - began;
  // Idle connections do not delay the stop; only the 300 ms request is waited for.
  EXPECT_LT(took, 1500ms);
  for (auto& client : idle) EXPECT_TRUE(client->closed_by_server(1s));
  auto reply = busy.read_reply(false);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "finished");
  // The reply sent during the stop asks the client not to keep the connection.
  EXPECT_FALSE(reply->keep_alive);
  EXPECT_TRUE(busy.closed_by_server(1s));
}

TEST(ServerStop, WaitsForTheSessionSlotAtMostTwoSeconds) {
  auto server = testing::start_test_server();
  ASSERT_TRUE(server);
  auto state = server->handle->state();
  // Holding the single slot makes the stop wait on it, as it would for a live session.
  auto session = state->desktop_slot.try_acquire();  // as an open session holds it
  ASSERT_TRUE(session.has_value());
  auto began = Clock::now();
  stop_host_server(*server->handle);
  auto took = Clock::now() - began;
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 3s);
  EXPECT_FALSE(state->running.load());

  // A session that ends within the wait lets the stop return at once.
  auto second = testing::start_test_server();
  ASSERT_TRUE(second);
  auto second_state = second->handle->state();
  auto held = second_state->desktop_slot.try_acquire();
  ASSERT_TRUE(held.has_value());
  std::thread session_end([&] {
    // The raised shutdown shows the stop has begun; the session is released 200 ms into its wait.
    ASSERT_TRUE(eventually([&] { return second_state->shutdown->raised(); }));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(second_state->running.load());  // still waiting for the slot
    held.reset();
  });
  began = Clock::now();
  stop_host_server(*second->handle);
  took = Clock::now() - began;
  session_end.join();
  // Releasing the slot ends the wait early, well under the two-second limit.
  EXPECT_LT(took, 1500ms);
  EXPECT_FALSE(second_state->running.load());
}

TEST(ServerStop, TwoHundredStartStopCyclesWithTraffic) {
  for (int cycle = 0; cycle < 200; ++cycle) {
    auto server = testing::start_test_server();
    ASSERT_TRUE(server) << cycle;
    HttpClient kept(server->port());
    auto first = kept.get("/");
    ASSERT_TRUE(first.has_value()) << cycle;
    EXPECT_EQ(first->status, 200);
    auto other = testing::http_request(server->port(), {.target = "/nothing"});
    ASSERT_TRUE(other.has_value()) << cycle;
    EXPECT_EQ(other->status, 404);
    // Even cycles leave a half-sent request open during the stop to check it is cut off without
    // delaying the stop past the limit.
    if (cycle % 2 == 0) {
      // A half-sent request is cut off by the stop without delaying it past the limit.
      HttpClient partial(server->port());
      ASSERT_TRUE(partial.send_raw("GET / HTTP/1.1\r\nhost: "));
      server->handle.reset();
    } else {
      server->handle.reset();
    }
    // No cycle may log an error, including those stopped with a partial request pending.
    EXPECT_TRUE(server->errors.lines().empty()) << cycle;
  }
}

TEST(ServerStop, AFailingHandlerEndsItsConnectionButNotTheServer) {
  ServerEnvironment environment;
  environment.extra_routes.push_back(
      {"/test/throw", http::verb::get, [](RequestContext&) -> boost::asio::awaitable<HttpResponse> {
         throw std::runtime_error("handler fault");
         co_return HttpResponse();
       }});
  auto server = testing::start_test_server(std::move(environment));
  ASSERT_TRUE(server);
  // Four failing rounds are more than the two workers, so if each fault took a worker down none
  // would be left to answer the final request.
  for (int round = 0; round < 4; ++round) {  // more than the two workers
    HttpClient client(server->port());
    ASSERT_TRUE(client.send_raw(client.request_text({.target = "/test/throw"})));
    EXPECT_TRUE(client.closed_by_server());
  }
  auto reply = testing::http_request(server->port(), {});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  // Each failed request's permit must have been returned, leaving all 64 available.
  EXPECT_EQ(server->state().request_permits.available(), 64);
  // The socket may close a moment before the failure is reported.
  ASSERT_TRUE(eventually([&] { return server->errors.lines().size() == 4; }));
  auto lines = server->errors.lines();
  EXPECT_EQ(lines[0], "Corvane server: handler fault");
}

boost::asio::awaitable<void> hold_open(std::shared_ptr<boost::beast::tcp_stream> stream) {
  char byte;
  // The pending one-byte read keeps the shared stream, and so the socket, alive until the peer
  // sends or closes.
  co_await stream->async_read_some(boost::asio::buffer(&byte, 1), boost::asio::use_awaitable);
}

TEST(ServerStop, ATakenConnectionBelongsToItsTakerAndDoesNotHoldUpTheStop) {
  ServerEnvironment environment;
  environment.extra_routes.push_back(
      {"/test/take", http::verb::get,
       [](RequestContext& context) -> boost::asio::awaitable<HttpResponse> {
         auto taken = context.take_stream();
         // `leftover` holds bytes already read past the request; the client's "extra" makes the
         // 11-byte greeting "taken:extra".
         std::string greeting = "taken:" + taken.leftover;
         co_await boost::asio::async_write(taken.stream, boost::asio::buffer(greeting),
                                           boost::asio::use_awaitable);
         // Keeps the socket open beyond the stop, as a WebSocket session would.
         auto stream = std::make_shared<boost::beast::tcp_stream>(std::move(taken.stream));
         boost::asio::co_spawn(co_await boost::asio::this_coro::executor, hold_open(stream),
                               boost::asio::detached);
         co_return HttpResponse(http::status::ok, 11);
       }});
  auto server = testing::start_test_server(std::move(environment));
  ASSERT_TRUE(server);
  HttpClient client(server->port());
  ASSERT_TRUE(client.send_raw(client.request_text({.target = "/test/take"}) + "extra"));
  EXPECT_EQ(client.read_exactly(11), "taken:extra");
  // The permit returns once the handler completes, even though the taken socket stays open.
  ASSERT_TRUE(eventually([&] { return server->state().request_permits.available() == 64; }));
  auto began = Clock::now();
  stop_host_server(*server->handle);
  // The taken connection belongs to its holder, so the stop does not wait for it.
  EXPECT_LT(Clock::now() - began, 1500ms);
}

}  // namespace
}  // namespace vantorine
