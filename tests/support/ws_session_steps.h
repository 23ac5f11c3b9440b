#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "server/server_state.h"
#include "support/ws_test_client.h"

namespace vantorine::testing {

// Steps of a browser session that several test programs take the same way.

// A login session for `token`, as POST "/api/login" makes it (valid for eight hours).
void add_login_session(ServerState& state, const std::string& token);

// Opens a session as the logged-in browser of `token` (its page's origin and its cookie) and
// reads the hello, which `hello` receives when given. A refused upgrade or a first message that
// is no hello is a test failure.
std::unique_ptr<WsTestClient> open_browser_session(std::uint16_t port, const std::string& token,
                                                   std::string* hello = nullptr);

// Sends `message` and reads the next message (a failed send is a test failure).
WsTestClient::Message round_trip(WsTestClient& client, const std::string& message,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10));

// Asks for pictures until one comes (the first frames of a fresh capture take a moment); every
// other answer must be "waiting". A failure, and no bytes, when none comes within `limit`.
std::string first_picture(WsTestClient& client,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));

// Asks for pictures for as long as pictures come (those of the last frame while the capture has
// not yet noticed its end), at most for `limit`; answers the first reply that is not one.
WsTestClient::Message request_pictures_until_other_reply(WsTestClient& client,
                                                         std::chrono::milliseconds limit);

}  // namespace vantorine::testing
