#include "support/ws_session_steps.h"

#include <gtest/gtest.h>

namespace vantorine::testing {

using Kind = WsTestClient::Message::Kind;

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
    reply = round_trip(client, R"({"type":"frame"})");
  } while (reply.kind == Kind::Binary && std::chrono::steady_clock::now() < deadline);
  return reply;
}

}  // namespace vantorine::testing
