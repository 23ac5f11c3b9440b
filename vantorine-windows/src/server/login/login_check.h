#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

#include "server/server_state.h"

namespace vantorine {

// The session token of every request in the development no-authentication mode (the mode's
// placeholder password).
inline constexpr std::string_view kDevelopmentSessionToken = "quartz-amber-pinecraftings";

// The login session token of a request, or none when it is not logged in: in development mode
// the placeholder, whatever the request carries; otherwise the token of its session cookie
// when the cookie names a live session (strictly before its expiry on the state's clock). An
// unusable auth record counts as not logged in. Nothing is pruned or extended here.
std::optional<std::string> authenticate(ServerState& state,
                                        const boost::beast::http::fields& headers);

}  // namespace vantorine
