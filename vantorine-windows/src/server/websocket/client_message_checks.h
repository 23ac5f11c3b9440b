#pragma once

#include <optional>
#include <string_view>

#include "server/websocket/client_message.h"

namespace vantorine {

// The checks that a message of the browser passes after the strict reader and before it is
// counted: the ping's client time, the control request's numbers, and the ranges of the five
// input kinds. Returns the text with which the session ends, or nothing when the message
// passes (the kinds without a check always pass).
std::optional<std::string_view> check_client_message(const ClientMessage& message);

// The DOM keyboard codes that the host injects; any other code is refused.
bool is_supported_key_code(std::string_view code);

}  // namespace vantorine
