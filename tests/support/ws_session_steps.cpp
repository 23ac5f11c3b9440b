/*
 * Steps of a browser session over WsTestClient: a login put straight into the server state, a
 * session opened with its cookie, and repeated picture requests. Problems are gtest expectations,
 * not returns, so a step goes on after one.
 */
#include "support/ws_session_steps.h"

#include <gtest/gtest.h>

#include <mutex>

namespace vantorine::testing {

using Kind = WsTestClient::Message::Kind;

void add_login_session(ServerState& state, const std::string& token) {
  std::lock_guard lock(state.auth_mutex);
  // Expiry is counted on the server's clock from its state, not on the system's.
  state.auth.sessions[token] = state.clock->now() + std::chrono::hours(8);
}

std::unique_ptr<WsTestClient> open_browser_session(std::uint16_t port, const std::string& token,
                                                   std::string* hello) {
  std::unique_ptr<WsTestClient> client;
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  HttpReply reply = connect_next_session(
      client, port, {{"Origin", origin}, {"Cookie", "vantorine_session=" + token}});
  EXPECT_EQ(reply.status, 101) << reply.body;
  WsTestClient::Message first = client->read_text();
  // read_text skips binary messages, so the hello need only be the first text message.
  EXPECT_TRUE(first.text()) << first.data;
  EXPECT_NE(first.data.find(R"("type":"hello")"), std::string::npos) << first.data;
  if (hello != nullptr) *hello = first.data;
  return client;
}

WsTestClient::Message round_trip(WsTestClient& client, const std::string& message,
                                 std::chrono::milliseconds limit) {
  EXPECT_TRUE(client.send_text(message));
  return client.read(limit);
}

std::string first_picture(WsTestClient& client, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto reply = round_trip(client, R"({"type":"frame"})");
    if (reply.kind == Kind::Binary) return reply.data;
    EXPECT_NE(reply.data.find(R"("type":"waiting")"), std::string::npos) << reply.data;
    // A closed, failed or timed-out reply ends the loop at once instead of asking again until the
    // deadline.
    if (!reply.text()) break;
  }
  ADD_FAILURE() << "no picture within "
                << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s";
  return {};
}

WsTestClient::Message request_pictures_until_other_reply(WsTestClient& client,
                                                         std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  WsTestClient::Message reply;
  do {
    // At least one request goes out even with a zero limit; if pictures still come at the
    // deadline, the last picture is returned.
    reply = round_trip(client, R"({"type":"frame"})");
  } while (reply.kind == Kind::Binary && std::chrono::steady_clock::now() < deadline);
  return reply;
}

}  // namespace vantorine::testing
