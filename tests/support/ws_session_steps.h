#pragma once

#include <chrono>
#include <string>

#include "support/ws_test_client.h"

namespace vantorine::testing {

// Steps of a browser session that several test programs take the same way.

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
