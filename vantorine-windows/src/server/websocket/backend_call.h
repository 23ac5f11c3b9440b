#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_reader.h"
#include "common/result.h"

namespace vantorine {

struct ServerState;
class ServerRuntime;

// One request to the desktop backend, run on the runtime's blocking pool so that a session never
// holds a worker thread while the backend works. `request` is a compact JSON object text; it is
// copied before the call starts. The
// reply is returned raw (JSON text, JPEG bytes, a video packet, or nothing). There is no time
// limit: the session waits as long as the backend takes, and a call whose session went away
// still runs to its end. A call that ends by an exception gives "桌面后台异常".
boost::asio::awaitable<Result<std::vector<std::uint8_t>>> call_desktop_backend(
    ServerRuntime& runtime, const std::shared_ptr<ServerState>& state, std::string_view request);

// The same, with the reply read as JSON: "桌面后台响应无效" when it is not JSON, and the text of
// a string "error" member as the error.
boost::asio::awaitable<Result<JsonDocument>> backend_request(
    ServerRuntime& runtime, const std::shared_ptr<ServerState>& state, std::string_view request);

// Whether the session's login still counts: always in development mode, otherwise while the
// token is a live login session. An unusable login lock counts as not valid.
bool session_valid(ServerState& state, std::string_view token);

}  // namespace vantorine
